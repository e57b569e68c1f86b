// The cursor, editing outside a transaction (every post written at once), refused posts and
// what a bound view is told.

#include "TestDatabase.h"

#include "data/Error.h"
#include "data/Tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>

namespace {

using data::DatasetState;
using testdb::TempDir;

// Each test gets its own sample file, opened with false, so the query is outside the edit
// transaction and every post is written to the file at once.
class Autocommit : public ::testing::Test {
protected:
    std::string inFile(const std::string& sql) { return sample.inFile(sql); }
    data::Field& field(const char* name) { return t.fieldByName(name); }

    // Declared before m and t, because those references bind to members of sample and members are
    // initialised in declaration order.
    testdb::Sample sample{false};
    testdb::MainData& m = sample.m;
    data::Query& t = sample.t;
};

TEST_F(Autocommit, WalksEveryRowInOrderAndSetsEndOfData) {
    int seen = 0;
    int lastSat = 0;
    // recNo counts from 1, so after n calls of next() the n-th row is current; eof() turns true
    // only on a next() past the last row.
    for (t.first(); !t.eof(); t.next()) {
        ++seen;
        EXPECT_EQ(t.recNo(), seen);
        // Rows come ordered by SatID, so each row's SatID is at least the one before it.
        EXPECT_GE(field("SatID").asInteger(), lastSat);
        lastSat = field("SatID").asInteger();
    }
    EXPECT_EQ(seen, 34);
    EXPECT_EQ(t.recordCount(), 34);
    EXPECT_EQ(t.recNo(), 34); // past the last row the last row stays current

    // The rows are deleted through another connection, so the open query still shows them until it
    // is closed and opened again.
    testdb::execOn(m.file, "DELETE FROM Transponders");
    t.close();
    t.open();
    t.first();
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.isEmpty());
    // On an empty query there is no current row: recNo is 0 and every field reads as null.
    EXPECT_EQ(t.recNo(), 0);
    EXPECT_TRUE(field("Name").isNull());
}

TEST_F(Autocommit, APostedEditReachesTheFileAtOnce) {
    // moveTo counts from 1, like recNo: row 2 is satellite 1, transponder 2.
    t.moveTo(2);
    t.edit();
    field("Name").setText("Yeni İsim");
    field("Frequency").setInteger(12999);
    EXPECT_TRUE(t.modified());
    // Until the post, the new values live only in the edit buffer; the file still holds the old
    // name.
    EXPECT_EQ(inFile("select Name from Transponders where SatID = 1 and ID = 2"), "TRT Haber");
    t.post();
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(
        inFile("select Name || '/' || Frequency from Transponders where SatID = 1 and ID = 2"),
        "Yeni İsim/12999");
}

TEST_F(Autocommit, AnInsertedRowShowsTheIdTheDatabaseGaveIt) {
    t.moveTo(12); // a row of satellite 2, whose IDs run 1..6
    // The new row is put at the current position, so it becomes row 12 and the count rises to 35
    // before anything is written.
    t.insert();
    EXPECT_EQ(t.state(), DatasetState::Insert);
    EXPECT_EQ(t.recNo(), 12);
    EXPECT_EQ(t.recordCount(), 35);
    field("SatID").setInteger(2);
    field("Name").setText("Yeni");
    t.post();
    // The row was posted without an ID; the database numbered it after satellite 2's highest ID,
    // 6, so it gets 7.
    EXPECT_EQ(field("ID").asInteger(), 7);
    EXPECT_EQ(t.recNo(), 12); // the row stays where it was put
    // SatName is not set on the row; it is read from the satellite that SatID 2 names.
    EXPECT_EQ(field("SatName").asUtf8(), "Türksat 3A");
    EXPECT_EQ(inFile("select ID from Transponders where Name = 'Yeni'"), "7");

    // The satellite editor's way: no ID given, the next one taken.
    testdb::SatEditData sat(m.file);
    sat.Connection.open();
    sat.Satalites.open();
    sat.Satalites.last();
    sat.Satalites.insert();
    sat.Satalites.fieldByName("Name").setText("Yeni Uydu");
    sat.Satalites.post();
    EXPECT_EQ(sat.Satalites.fieldByName("ID").asInteger(), 7);
}

TEST_F(Autocommit, ARowWithEveryFieldEmptyCanBePosted) {
    t.insert();
    t.post(); // an unmodified insert is still written when posted
    EXPECT_EQ(inFile("select count(*) from Transponders"), "35");
    // SatID was left null, so the file numbers this row as the first among rows with no satellite.
    EXPECT_EQ(field("ID").asInteger(), 1); // the first of the satellite-less rows
}

TEST_F(Autocommit, MovingPostsAModifiedRowAndCancelsAnUnmodifiedOne) {
    struct Case {
        const char* name;
        bool insert;
        bool modify;
        std::function<void(data::Query&)> move;
        int rowsInFile;
        int renamedInFile;
    };
    const auto first = [](data::Query& q) { q.first(); };
    const auto next = [](data::Query& q) { q.next(); };
    const auto prior = [](data::Query& q) { q.prior(); };
    const auto moveTo = [](data::Query& q) { q.moveTo(30); };
    // An unmodified insert is dropped by moving, although posting it explicitly writes it; hence
    // 34 rows for that case against 35 for the modified inserts.
    const Case cases[] = {
        {"modified edit, first", false, true, first, 34, 1},
        {"unmodified edit, next", false, false, next, 34, 0},
        {"modified insert, prior", true, true, prior, 35, 1},
        {"unmodified insert, first", true, false, first, 34, 0},
        {"modified insert, moveTo", true, true, moveTo, 35, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh file per case, so one case's writes cannot change another's counts.
        testdb::Sample fresh(false);
        testdb::MainData& data = fresh.m;
        data::Query& q = data.Transponders;
        // Row 5 is left by next() to row 6, by prior() to row 4, and by moveTo to row 30.
        q.moveTo(5);
        k.insert ? q.insert() : q.edit();
        if (k.modify)
            q.fieldByName("Name").setText("Moved");
        k.move(q);
        EXPECT_EQ(q.state(), DatasetState::Browse);
        EXPECT_EQ(q.recordCount(), k.rowsInFile);
        EXPECT_EQ(testdb::scalar(data.file, "select count(*) from Transponders"),
                  std::to_string(k.rowsInFile));
        EXPECT_EQ(
            testdb::scalar(data.file, "select count(*) from Transponders where Name = 'Moved'"),
            std::to_string(k.renamedInFile));
    }
}

TEST_F(Autocommit, CancelAndRemove) {
    t.moveTo(3);
    const std::string third = field("Name").asUtf8();
    t.insert();
    field("Name").setText("Dropped");
    // A cancelled insert leaves the count and the current row as they were before the insert.
    t.cancel();
    EXPECT_EQ(t.recordCount(), 34);
    EXPECT_EQ(t.recNo(), 3);
    EXPECT_EQ(field("Name").asUtf8(), third);

    t.edit();
    field("Name").setText("Dropped");
    t.cancel();
    EXPECT_EQ(field("Name").asUtf8(), third);

    t.edit();
    field("Name").setText("Dropped");
    // The current row's position is kept, so the row after the deleted one becomes row 3.
    t.remove(); // the edit is dropped, the row deleted
    EXPECT_EQ(t.recordCount(), 33);
    EXPECT_EQ(t.recNo(), 3);
    EXPECT_EQ(
        inFile("select count(*) from Transponders where Name in ('Dropped', '" + third + "')"),
        "0");

    t.last();
    t.remove();
    // Removing the last of 33 rows leaves 32, and the new last row is current.
    EXPECT_EQ(t.recNo(), 32); // the new last row
    EXPECT_EQ(inFile("select count(*) from Transponders"), "32");
}

TEST_F(Autocommit, ClosingTheQueryDropsAnUnpostedEdit) {
    t.first();
    t.edit();
    field("Name").setText("Unposted");
    // close() drops the edit without posting it; the reopened query reads the first row from the
    // file again.
    t.close();
    t.open();
    EXPECT_EQ(field("Name").asUtf8(), "TRT 1");
    EXPECT_EQ(inFile("select count(*) from Transponders where Name = 'Unposted'"), "0");
}

// A post the database refuses fails at the post with SQLite's message, and the row keeps its
// state and its values, so that the user can correct it; outside and inside a transaction.
TEST(RefusedPost, FailsAtThePostAndKeepsTheRow) {
    // The same checks run once with the query writing at once and once inside the edit
    // transaction.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the edit transaction" : "outside a transaction");
        TempDir dir;
        testdb::MainData m(dir.file("Valdorune.mdb"));
        testdb::makeFrom(m.file,
                         "CREATE TABLE Satalites (ID SMALLINT, Name VARCHAR(16));"
                         "INSERT INTO Satalites VALUES (1, 'Türksat 4A');"
                         "CREATE TABLE Transponders (SatID SMALLINT, ID SMALLINT,"
                         " Name VARCHAR(12) NOT NULL, Frequency INTEGER, Polarisation VARCHAR(3),"
                         " Symbolrate INTEGER);"
                         "INSERT INTO Transponders VALUES (1, 1, 'TRT 1', 11054, 'Ver', 30000);");
        // Cleared before formCreate, so opening the query starts no edit transaction and each post
        // is written at once.
        if (!inTransaction)
            m.Transponders.afterOpen = nullptr;
        // formCreate returns an empty string when every query opened, otherwise the failure's
        // message.
        ASSERT_EQ(m.formCreate(), "");
        data::Query& t = m.Transponders;

        // Name is left null while the table declares it NOT NULL, so the post must be refused.
        t.insert();
        t.fieldByName("SatID").setInteger(1);
        t.fieldByName("Frequency").setInteger(12000);
        try {
            t.post();
            ADD_FAILURE() << "the post was taken";
        } catch (const data::Error& e) {
            EXPECT_STREQ(e.what(), "NOT NULL constraint failed: Transponders.Name");
            EXPECT_EQ(e.sqliteCode(), SQLITE_CONSTRAINT);
        }
        EXPECT_EQ(t.state(), DatasetState::Insert);
        EXPECT_TRUE(t.modified());
        EXPECT_EQ(t.fieldByName("Frequency").asInteger(), 12000);
        // The refused row is still in the query, so there are 2 rows and the insert is kept for
        // correction.
        EXPECT_EQ(t.recordCount(), 2);
        // next() posts first; that post is refused the same way, so the cursor does not move and
        // the insert stays.
        EXPECT_THROW(t.next(), data::Error); // moving posts, and fails the same way
        EXPECT_EQ(t.state(), DatasetState::Insert);

        t.fieldByName("Name").setText("Düzeltildi");
        t.post();
        EXPECT_EQ(t.state(), DatasetState::Browse);

        // The insert was placed before the current first row, so TRT 1 is now the last row.
        t.last(); // "TRT 1": the new row went in before it
        t.edit();
        t.fieldByName("Name").clear();
        EXPECT_THROW(t.post(), data::Error);
        EXPECT_EQ(t.state(), DatasetState::Edit);
        EXPECT_TRUE(t.fieldByName("Name").isNull());
        t.cancel();
        EXPECT_EQ(t.fieldByName("Name").asUtf8(), "TRT 1");

        // Inside the transaction nothing reaches the file until the commit; the expected order is
        // the file's, with the new row ahead of TRT 1.
        if (inTransaction)
            m.Connection.commitTrans();
        EXPECT_EQ(testdb::scalar(m.file, "select group_concat(Name, ',') from Transponders"),
                  "TRT 1,Düzeltildi");
    }
}

// Outside a transaction too (the satellite editor's way), a write finds its row by what was
// read of it: a row another program deleted is no success, and it leaves the query.
TEST(RefusedPost, AnUpdateOrDeleteOfARowAnotherConnectionDeletedIsNoSuccess) {
    testdb::Sample sample(false);
    testdb::MainData& m = sample.m;
    data::Query& t = sample.t;
    // Rows 1 and 2 are deleted through another connection, so the query still shows both.
    testdb::execOn(m.file, "DELETE FROM Transponders WHERE SatID = 1 AND ID IN (1, 2)");
    t.first();
    t.edit();
    t.fieldByName("Name").setText("Ghost");
    try {
        t.post();
        ADD_FAILURE() << "the post was taken";
    } catch (const data::ConflictError& e) {
        EXPECT_STREQ(e.what(),
                     "Another program changed or deleted a row of the table Transponders since it "
                     "was read: satellite \"Türksat 4A\", transponder \"TRT 1\". The change to it "
                     "was not saved, and the row is no longer in the file.");
    }
    // The failed row leaves the query: 33 rows remain, and the next row, itself deleted in the
    // file, becomes current.
    EXPECT_EQ(t.state(), DatasetState::Browse);
    EXPECT_EQ(t.recordCount(), 33);
    EXPECT_EQ(t.fieldByName("Name").asUtf8(), "TRT Haber"); // deleted too, not known yet
    // The remove meets the same deleted row, throws, and drops it too, leaving 32 rows with TRT
    // Çocuk current.
    EXPECT_THROW(t.remove(), data::ConflictError);
    EXPECT_EQ(t.recordCount(), 32);
    EXPECT_EQ(t.fieldByName("Name").asUtf8(), "TRT Çocuk");
    EXPECT_EQ(testdb::scalar(m.file, "select count(*) || '/' || sum(Name = 'Ghost')"
                                     " from Transponders"),
              "32/0");
}

// The Recorder stores each notification as a string; "current" gives the recNo, while inserted,
// changed and removed give the row's 0-based index, as valueAt takes it.
TEST_F(Autocommit, AViewIsToldOfEveryChangeOfRowsAndCurrentRow) {
    testdb::Recorder r;
    t.addObserver(&r);
    t.moveTo(4);
    EXPECT_TRUE(r.saw("current 4"));

    r.events.clear();
    t.insert();
    EXPECT_TRUE(r.saw("inserted 3"));
    EXPECT_TRUE(r.saw("state"));
    field("Name").setText("x");
    EXPECT_TRUE(r.saw("changed 3"));
    // While the row is being edited, valueAt reads the unposted value from the edit buffer, not
    // the value read from the file.
    EXPECT_EQ(t.valueAt(3, "Name"), data::Value("x")); // the view reads the edit buffer
    r.events.clear();
    t.post();
    // After the post the view is told exactly these two events, in this order.
    EXPECT_EQ(r.events, (std::vector<std::string>{"changed 3", "state"}));

    r.events.clear();
    t.remove();
    EXPECT_TRUE(r.saw("removed 3"));

    r.events.clear();
    t.close();
    // close() and open() each send a reset, and open() then reports the first row as current.
    EXPECT_TRUE(r.saw("reset"));
    r.events.clear();
    t.open();
    EXPECT_TRUE(r.saw("reset"));
    EXPECT_TRUE(r.saw("current 1"));

    t.removeObserver(&r);
    r.events.clear();
    t.next();
    // After removeObserver the recorder is told nothing more.
    EXPECT_TRUE(r.events.empty());
}

TEST_F(Autocommit, NothingIsToldWhileControlsAreDisabledAndOneResetAfter) {
    testdb::Recorder r;
    t.addObserver(&r);
    t.disableControls();
    // Each disable must be matched by an enable before notifications resume.
    t.disableControls(); // a counter: the view comes back only at zero
    for (t.first(); !t.eof(); t.next()) {
    }
    t.insert();
    field("Name").setText("x");
    t.post();
    t.remove();
    t.enableControls();
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(t.controlsDisabled());
    t.enableControls();
    EXPECT_FALSE(t.controlsDisabled());
    // All the changes made while disabled come together as one reset and then the current row: 34,
    // since the insert and the remove balance out.
    EXPECT_EQ(r.events, (std::vector<std::string>{"reset", "current 34"}));
    r.events.clear();
    // The counter is already 0; this extra enable sends nothing and keeps it at 0.
    t.enableControls(); // never below zero
    EXPECT_TRUE(r.events.empty());
    t.first();
    EXPECT_EQ(r.events, (std::vector<std::string>{"current 1"}));
    t.removeObserver(&r);
}

TEST_F(Autocommit, AViewIsToldWhenTheQueryGoes) {
    testdb::Recorder r;
    {
        // The query lives only inside this block, while the recorder lives on after it.
        data::Query gone(m.Connection, "Satalites", data::kSatelliteSql);
        data::declareSatelliteFields(gone);
        gone.open();
        gone.addObserver(&r);
    }
    // Destroying the query tells its remaining observers "destroyed" and nothing else.
    EXPECT_EQ(r.events, (std::vector<std::string>{"destroyed"}));
}

TEST_F(Autocommit, AnObserverMayLeaveWhileBeingTold) {
    struct Leaver : data::QueryObserver {
        data::Query* q = nullptr;
        int told = 0;
        // Each observer removes itself while being notified; the other observer must still be told
        // on the same pass.
        void currentChanged(data::Query&) override {
            ++told;
            q->removeObserver(this);
        }
    } a, b;
    a.q = b.q = &t;
    t.addObserver(&a);
    t.addObserver(&b);
    t.next();
    t.next();
    // The first next() tells both observers, which then leave, so the second next() tells neither
    // and each count stays at 1.
    EXPECT_EQ(a.told, 1);
    EXPECT_EQ(b.told, 1);
}

} // namespace
