// The edit transaction keeps one change a row: a later change of the row replaces it, and a kept
// change that the file no longer takes (another program took its key meanwhile) is dropped and
// named like a change of a row another program changed, so it never blocks the others. A post
// that writes a table's INTEGER PRIMARY KEY follows its row to the new rowid.

#include "TestDatabase.h"

#include "data/Error.h"
#include "data/Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using data::DatasetState;

std::string failureOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const data::Error& e) {
        return e.what();
    }
    return {};
}

struct Window : testdb::Sample {
    explicit Window(const std::string& extraSql = {}) : Sample(true, extraSql) {}
    void set(int satId, int id, const char* field, const data::Value& value) {
        ASSERT_TRUE(goTo(satId, id));
        t.edit();
        t.fieldByName(field).setValue(value);
        t.post();
    }
    // "Kaydet": commits, and begins the next transaction.
    std::string commit() {
        const std::string failure = failureOf([this] { m.Connection.commitTrans(); });
        if (failure.empty())
            m.Connection.beginTrans();
        return failure;
    }
};

// "TRT Çocuk" (1/3) moves to satellite 6, as 6/3; then another program writes a row that takes
// what the move needs.
TEST(PendingChange, AChangeTheFileNoLongerTakesIsDroppedByNameAndBlocksNothing) {
    struct Case {
        const char* name;
        std::string schema; // run on the file first
        std::function<void(Window&)> ours;
        int satAfter; // the row's satellite after our change
        std::string other;
        std::string reason;
    };
    const Case cases[] = {
        {"another program takes the key", "", [](Window& w) { w.set(1, 3, "SatID", 6); }, 6,
         "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate)"
         " VALUES (6, 3, 'Yabancı', 12000, 'Hor', 27500)",
         "UNIQUE constraint failed: Transponders.SatID, Transponders.ID"},
        {"another program takes a name a unique index keeps",
         "CREATE UNIQUE INDEX TranspondersByName ON Transponders (Name)",
         [](Window& w) { w.set(1, 3, "Name", "Bizim"); }, 1,
         "INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate)"
         " VALUES (5, 'Bizim', 12000, 'Hor', 27500)",
         "UNIQUE constraint failed: Transponders.Name"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        {
            // Another change comes next: the blocking change is named and dropped, the row read
            // again, and one more commit saves the rest.
            Window w(k.schema);
            w.set(2, 1, "Name", "Önce");
            k.ours(w);
            testdb::execOn(w.m.file, k.other);
            ASSERT_TRUE(w.goTo(3, 1));
            w.t.edit();
            w.t.fieldByName("Name").setText("Sonra");
            EXPECT_EQ(failureOf([&] { w.t.post(); }),
                      "The file no longer takes the change of a row of the table Transponders: "
                      "satellite \"Türksat 4A\", transponder \"TRT Çocuk\" (" +
                          k.reason +
                          "). The change to it was not saved, and the row was read again from "
                          "the file.");
            EXPECT_EQ(w.t.state(), DatasetState::Browse);
            EXPECT_EQ(w.name(), "Sonra"); // the post itself went through
            EXPECT_TRUE(w.goTo(1, 3));
            EXPECT_EQ(w.name(), "TRT Çocuk");
            EXPECT_EQ(w.commit(), "");
            EXPECT_EQ(w.inFile("select group_concat(Name, ',') from (select Name from"
                               " Transponders where (SatID, ID) in ((2, 1), (3, 1), (1, 3))"
                               " order by SatID)"),
                      "TRT Çocuk,Önce,Sonra");
            EXPECT_EQ(w.inFile("pragma integrity_check"), "ok");
        }
        {
            // Met first by "Kaydet": nothing is saved, the next one saves the rest.
            Window w(k.schema);
            w.set(2, 1, "Name", "Önce");
            k.ours(w);
            testdb::execOn(w.m.file, k.other);
            const std::string failure = w.commit();
            EXPECT_EQ(failure.rfind("Nothing was saved. The file no longer takes", 0), 0u)
                << failure;
            EXPECT_EQ(w.inFile("select count(*) from Transponders where Name = 'Önce'"), "0");
            EXPECT_EQ(w.commit(), "");
            EXPECT_EQ(w.inFile("select count(*) from Transponders where Name = 'Önce'"), "1");
        }
        {
            // Or the user corrects the row: the correction replaces the change, which then goes
            // through with the others.
            Window w(k.schema);
            k.ours(w);
            testdb::execOn(w.m.file, k.other);
            ASSERT_TRUE(w.goTo(k.satAfter, 3));
            w.t.edit();
            w.t.fieldByName("SatID").setInteger(1);
            w.t.fieldByName("Name").setText("Düzeltildi");
            EXPECT_EQ(failureOf([&] { w.t.post(); }), "");
            EXPECT_EQ(w.commit(), "");
            EXPECT_EQ(w.inFile("select Name from Transponders where SatID = 1 and ID = 3"),
                      "Düzeltildi");
        }
    }
}

// Several posts of one row are one change: the last values win, and the row is still checked
// against what was first read. A delete replaces the row's update; a new row that is deleted
// again leaves nothing behind.
TEST(PendingChange, LaterChangesOfARowReplaceItsPendingOne) {
    Window w;
    w.set(1, 1, "Name", "Bir");
    w.set(1, 1, "Frequency", 12001);
    w.set(1, 1, "Name", "İki");
    EXPECT_EQ(w.commit(), "");
    EXPECT_EQ(w.inFile("select Name || ' ' || Frequency from Transponders where SatID = 1 and"
                       " ID = 1"),
              "İki 12001");

    // The same name written by another program meanwhile still makes the row stale: the check
    // is against the values first read, and the user is told instead of the later change being
    // shown while another is written.
    w.set(1, 2, "Name", "Bizim");
    testdb::execOn(w.m.file, "UPDATE Transponders SET Name = 'Bizim' WHERE SatID = 1 AND ID = 2");
    ASSERT_TRUE(w.goTo(1, 2));
    w.t.edit();
    w.t.fieldByName("Frequency").setInteger(12002);
    EXPECT_EQ(failureOf([&] { w.t.post(); }).rfind("Another program changed or deleted", 0), 0u);
    EXPECT_EQ(w.name(), "Bizim");
    EXPECT_EQ(w.t.fieldByName("Frequency").asInteger(), 11054); // as the file holds it
    w.set(1, 2, "Frequency", 12002); // read again, the row takes the change
    EXPECT_EQ(w.commit(), "");
    EXPECT_EQ(w.inFile("select Name || ' ' || Frequency from Transponders where SatID = 1 and"
                       " ID = 2"),
              "Bizim 12002");

    // A delete after an update, and a row inserted and deleted again.
    w.set(1, 3, "Name", "Gider");
    ASSERT_TRUE(w.goTo(1, 3));
    w.t.remove();
    w.t.insert();
    w.t.fieldByName("SatID").setInteger(2);
    w.t.fieldByName("Name").setText("Geçici");
    w.t.post();
    w.t.remove();
    EXPECT_EQ(w.commit(), "");
    EXPECT_EQ(w.inFile("select count(*) from Transponders where Name in ('Gider', 'Geçici') or"
                       " (SatID = 1 and ID = 3)"),
              "0");
    EXPECT_EQ(w.t.recordCount(), 33);
}

// A post that would take the key a kept change of another row moves to is refused itself; the
// kept change, which the file still takes, stays (its place in the journal comes after the
// posted row's, so the trial meets it refused first).
TEST(PendingChange, APostTakingTheKeyOfAKeptChangeIsRefusedNotTheKeptChange) {
    Window w;
    w.set(2, 1, "Name", "Önce"); // 2/1's pending change comes first
    w.set(1, 1, "SatID", 7);     // 1/1 becomes 7/1
    ASSERT_TRUE(w.goTo(2, 1));
    w.t.edit();
    w.t.fieldByName("SatID").setInteger(7); // 7/1 as well
    EXPECT_EQ(failureOf([&] { w.t.post(); }),
              "UNIQUE constraint failed: Transponders.SatID, Transponders.ID");
    EXPECT_EQ(w.t.state(), DatasetState::Edit);
    w.t.cancel();
    EXPECT_EQ(w.commit(), "");
    EXPECT_EQ(w.inFile("select group_concat(SatID || '/' || ID || ' ' || Name, ',') from (select *"
                       " from Transponders where ID = 1 and SatID in (1, 2, 7) order by SatID)"),
              "2/1 Önce,7/1 TRT 1");
}

// A table whose key is an INTEGER PRIMARY KEY (the rowid itself): a post that writes the key moves
// the row, and the query follows it, outside and inside the edit transaction.
TEST(PendingChange, APostThatWritesTheIntegerPrimaryKeyFollowsTheRow) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the edit transaction" : "outside a transaction");
        testdb::TempDir dir;
        const std::string file = dir.file("Valdorune.mdb");
        testdb::makeFrom(file, "CREATE TABLE Satalites (ID INTEGER PRIMARY KEY, Name VARCHAR(16));"
                               "INSERT INTO Satalites VALUES (1, 'Bir'), (2, 'İki');");
        data::Connection c;
        c.setConnectionString(testdb::connectionStringFor(file));
        data::Query q(c, "Satalites", data::kSatelliteSql);
        data::declareSatelliteFields(q);
        q.open();
        if (inTransaction)
            c.beginTrans();
        q.first();
        q.edit();
        q.fieldByName("ID").setInteger(50);
        q.post();
        q.edit();
        q.fieldByName("Name").setText("Elli");
        EXPECT_EQ(failureOf([&] { q.post(); }), "");
        EXPECT_EQ(q.fieldByName("Name").asUtf8(), "Elli");
        if (inTransaction) {
            EXPECT_EQ(failureOf([&] { c.commitTrans(); }), "");
            c.beginTrans();
        }
        EXPECT_EQ(testdb::scalar(file, "select group_concat(ID || ' ' || Name, ',') from"
                                       " (select * from Satalites order by ID)"),
                  "2 İki,50 Elli");
        // After the commit too.
        q.edit();
        q.fieldByName("Name").setText("Elli bir");
        EXPECT_EQ(failureOf([&] { q.post(); }), "");
        if (inTransaction) {
            EXPECT_EQ(failureOf([&] { c.commitTrans(); }), "");
            c.beginTrans();
        }
        EXPECT_EQ(testdb::scalar(file, "select Name from Satalites where ID = 50"), "Elli bir");
    }
}

} // namespace

namespace {

// Another program deletes the row with the largest rowid ("Işık", 6/2); a row this program adds
// then gets that rowid from the file. The deleted row leaves the query there and then: no two
// rows of the query stand for one row of the file.
TEST(PendingChange, ARowWhoseRowidTheFileGivesToANewRowLeavesTheQuery) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the edit transaction" : "outside a transaction");
        testdb::Sample s(inTransaction);
        testdb::execOn(s.m.file, "DELETE FROM Transponders WHERE rowid = 34");
        s.t.first();
        s.t.insert();
        s.t.fieldByName("SatID").setInteger(1);
        s.t.fieldByName("Name").setText("Yeni");
        s.t.post();
        if (inTransaction)
            s.m.Connection.commitTrans();
        EXPECT_EQ(s.inFile("select Name from Transponders where rowid = 34"), "Yeni");
        const auto names = s.names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "Işık"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "Yeni"), 1);
        EXPECT_EQ(s.t.recordCount(), 34);
    }
}

} // namespace
