// A second writer on the file (another copy of the program, the sqlite3 shell) between a read and
// a write: a change lands only on the row it was made to, as the row was read; a stale change is
// named, dropped and its row read again, and never blocks the other pending changes.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using testdb::staleMessage;

using data::DatasetState;
using testdb::TempDir;

// The message of the ConflictError that `step` throws; "" when it throws none.
std::string conflictOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const data::ConflictError& e) {
        return e.what();
    }
    return {};
}

const std::string kTrt1 = "satellite \"Türksat 4A\", transponder \"TRT 1\"";
const std::string kIsik = "satellite \"İletişim Uydusu\", transponder \"Işık\"";

// The main window's objects over a sample file, inside the edit transaction.
struct Window : testdb::Sample {
    explicit Window(const std::string& extraSql = {}) : Sample(true, extraSql) {}
    void rename(int satId, int id, const std::string& name) {
        ASSERT_TRUE(goTo(satId, id));
        t.edit();
        t.fieldByName("Name").setText(name);
        t.post();
    }
    bool shows(const std::string& name) const {
        for (int r = 0; r < t.recordCount(); ++r)
            if (t.valueAt(r, "Name") == data::Value(name))
                return true;
        return false;
    }
    std::string commitFailure() {
        return conflictOf([this] { m.Connection.commitTrans(); });
    }
};

// Each case: a pending change to one row, what the other program does to that row meanwhile, and
// what the file and the query hold afterwards. Every case also holds another pending change (the
// rename of satellite 2's first transponder), which the next commit must save.
TEST(SecondWriter, AStaleChangeIsNamedDroppedAndNeverBlocksTheOthers) {
    struct Case {
        const char* name;
        std::function<void(Window&)> change; // ours, posted
        std::string other;                   // the other program's SQL
        std::string caption;                 // the row named by the message
        std::string fileCheck;               // SQL on the file afterwards
        std::string fileHolds;               // what it gives: the other program's row untouched
        std::string queryShows;              // a name the query shows for the row ("" when gone)
        std::string queryLacks;              // a name the query no longer shows
        bool aDelete = false;                // the stale change is a delete
        testdb::RowAfter after = testdb::RowAfter::ReadAgain; // what the message says of the row
    };
    const auto renameTrt1 = [](Window& w) { w.rename(1, 1, "Bizim"); };
    const Case cases[] = {
        {"row deleted", renameTrt1, "DELETE FROM Transponders WHERE SatID = 1 AND ID = 1", kTrt1,
         "select count(*) from Transponders where rowid = 1 or Name = 'Bizim'", "0", "", "Bizim",
         false, testdb::RowAfter::Gone},
        {"deleted and its rowid given to another row", renameTrt1,
         "DELETE FROM Transponders WHERE rowid = 1;"
         "INSERT INTO Transponders (rowid, SatID, ID, Name, Frequency, Polarisation, Symbolrate)"
         " VALUES (1, 6, 9, 'Yabancı', 12000, 'Hor', 27500)",
         kTrt1, "select SatID || '/' || ID || ' ' || Name from Transponders where rowid = 1",
         "6/9 Yabancı", "Yabancı", "Bizim"},
        {"deleted and the largest rowid taken again", [](Window& w) { w.rename(6, 2, "Bizim"); },
         "DELETE FROM Transponders WHERE rowid = 34;"
         "INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate)"
         " VALUES (3, 'Yabancı', 12000, 'Hor', 27500)",
         kIsik, "select rowid || ' ' || SatID || ' ' || Name from Transponders where rowid = 34",
         "34 3 Yabancı", "Yabancı", "Bizim"},
        {"the same cell changed", renameTrt1,
         "UPDATE Transponders SET Name = 'Başka' WHERE SatID = 1 AND ID = 1", kTrt1,
         "select Name from Transponders where rowid = 1", "Başka", "Başka", "Bizim"},
        {"another column of the row changed", renameTrt1,
         "UPDATE Transponders SET Frequency = 12345 WHERE SatID = 1 AND ID = 1", kTrt1,
         "select Name || ' ' || Frequency from Transponders where rowid = 1", "TRT 1 12345",
         "TRT 1", "Bizim"},
        {"a pending delete of a row changed since",
         [](Window& w) {
             ASSERT_TRUE(w.goTo(1, 1));
             w.t.remove();
         },
         "UPDATE Transponders SET Name = 'Değişti' WHERE SatID = 1 AND ID = 1", kTrt1,
         "select Name from Transponders where rowid = 1", "Değişti", "Değişti", "TRT 1", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Window w;
        w.rename(2, 1, "Diğer");
        k.change(w);
        w.rename(3, 1, "Sonra");
        const int rows = w.t.recordCount();
        testdb::execOn(w.m.file, k.other);

        EXPECT_EQ(w.commitFailure(), staleMessage(k.caption, true, k.aDelete, k.after));
        EXPECT_EQ(w.inFile("select count(*) from Transponders where Name in ('Diğer', 'Sonra')"),
                  "0"); // nothing was committed
        EXPECT_EQ(w.inFile(k.fileCheck), k.fileHolds);
        EXPECT_TRUE(w.m.Connection.hasUncommittedChanges());
        // The row shows what the file holds, or has left the query.
        if (k.queryShows.empty())
            EXPECT_EQ(w.t.recordCount(), rows - 1);
        else
            EXPECT_TRUE(w.shows(k.queryShows));
        EXPECT_FALSE(w.shows(k.queryLacks));

        EXPECT_EQ(w.commitFailure(), ""); // the others are saved
        w.m.Connection.beginTrans();
        EXPECT_EQ(w.inFile("select group_concat(Name, ',') from (select Name from Transponders"
                           " where ID = 1 and SatID in (2, 3) order by SatID)"),
                  "Diğer,Sonra");
        EXPECT_EQ(w.inFile(k.fileCheck), k.fileHolds);
        EXPECT_EQ(w.inFile("pragma integrity_check"), "ok");
        // The query agrees with the file, row for row.
        EXPECT_EQ(w.t.recordCount(), std::stoi(w.inFile("select count(*) from Transponders")));
    }
}

// Rows whose stored values the fields convert (files edited elsewhere have them) are not taken
// for rows changed by another program when no other program wrote.
TEST(SecondWriter, OddStoredValuesAreNoConflict) {
    Window w("UPDATE Transponders SET Frequency = 'yok', Symbolrate = 5000000000.5,"
             " Polarisation = x'566572' WHERE SatID = 1 AND ID = 1;"
             "UPDATE Transponders SET Name = x'414243' WHERE SatID = 1 AND ID = 2;");
    const std::string types = "select group_concat(typeof(Frequency) || typeof(Symbolrate) ||"
                              " typeof(Polarisation) || typeof(Name), ',') from (select * from"
                              " Transponders where SatID = 1 and ID <= 2 order by ID)";
    ASSERT_EQ(w.inFile(types), "textrealblobtext,integerintegertextblob");
    w.rename(1, 1, "Bizim");
    ASSERT_TRUE(w.goTo(1, 2));
    w.t.edit();
    w.t.fieldByName("Frequency").setInteger(12000);
    w.t.post();
    w.rename(1, 2, "İkinci"); // a second change of the row, on top of the first
    w.rename(1, 1, "Bizim 2");
    EXPECT_EQ(w.commitFailure(), "");
    EXPECT_EQ(w.inFile("select group_concat(Name || ' ' || Frequency, ',') from (select * from"
                       " Transponders where SatID = 1 and ID <= 2 order by ID)"),
              "Bizim 2 yok,İkinci 12000");
    EXPECT_EQ(w.inFile(types), "textrealblobtext,integerintegertexttext");
    EXPECT_EQ(w.inFile("select quote(Symbolrate) || ' ' || quote(Polarisation) from Transponders"
                       " where SatID = 1 and ID = 1"),
              "5000000000.5 X'566572'");

    // Outside the transaction too, and a delete.
    w.m.Connection.beginTrans();
    w.m.Connection.close();
    w.t.afterOpen = nullptr;
    ASSERT_EQ(w.m.formCreate(), "");
    w.rename(1, 1, "Hemen");
    ASSERT_TRUE(w.goTo(1, 1));
    w.t.remove();
    EXPECT_EQ(w.inFile("select count(*) from Transponders where SatID = 1 and ID = 1"), "0");
    EXPECT_EQ(w.inFile("pragma integrity_check"), "ok");
}

// A stale row is named by its values as its fields showed them when it was read: a real in an
// integer column as the integer the field showed, in any locale.
TEST(SecondWriter, AStaleRowIsNamedAsItsFieldsShowedIt) {
    struct Case {
        const char* name;
        const char* frequency; // stored
        const char* shown;     // by the field and the message
    };
    const Case cases[] = {
        {"a fraction", "11054.5", "11054"},
        {"beyond the 64-bit range", "1e19", "9223372036854775807"},
        {"minus infinity", "-9e999", "-9223372036854775808"},
    };
    const int ran = testdb::inEachLocale({"C", "tr_TR.UTF-8"}, [&](const char* locale) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(locale) + ", " + k.name);
            Window w(std::string("UPDATE Transponders SET Frequency = ") + k.frequency +
                     " WHERE SatID = 1 AND ID = 1");
            ASSERT_EQ(w.inFile("select typeof(Frequency) from Transponders where rowid = 1"),
                      "real");
            w.t.setRowNaming(
                {{"satellite", "SatName"}, {"transponder", "Name"}, {"frequency", "Frequency"}});
            ASSERT_TRUE(w.goTo(1, 1));
            EXPECT_EQ(w.t.fieldByName("Frequency").asUtf8(), k.shown);
            w.rename(2, 1, "Diğer");
            w.rename(1, 1, "Bizim");
            testdb::execOn(w.m.file,
                           "UPDATE Transponders SET Name = 'Başka' WHERE SatID = 1 AND ID = 1");
            EXPECT_EQ(w.commitFailure(),
                      staleMessage(kTrt1 + ", frequency \"" + k.shown + "\"", true));
        }
    });
    if (ran < 2)
        GTEST_SKIP() << "no Turkish locale here (the setup script generates tr_TR.UTF-8)";
}

// A post whose trial meets a stale earlier change drops that change and names it, and its own
// change is kept; so does a delete.
TEST(SecondWriter, APostOrDeleteMeetingAStaleEarlierChangeGoesOnWithItsOwn) {
    Window w;
    w.rename(1, 1, "Bizim");
    testdb::execOn(w.m.file, "DELETE FROM Transponders WHERE SatID = 1 AND ID = 1");
    ASSERT_TRUE(w.goTo(2, 1));
    w.t.edit();
    w.t.fieldByName("Name").setText("Diğer");
    EXPECT_EQ(conflictOf([&] { w.t.post(); }),
              staleMessage(kTrt1, false, false, testdb::RowAfter::Gone));
    EXPECT_EQ(w.t.state(), DatasetState::Browse);
    EXPECT_EQ(w.t.fieldByName("Name").asUtf8(), "Diğer"); // still the current row
    EXPECT_EQ(w.t.recordCount(), 33);

    w.rename(1, 2, "İki");
    testdb::execOn(w.m.file, "UPDATE Transponders SET Frequency = 1 WHERE SatID = 1 AND ID = 2");
    ASSERT_TRUE(w.goTo(3, 1));
    EXPECT_EQ(conflictOf([&] { w.t.remove(); }),
              staleMessage("satellite \"Türksat 4A\", transponder \"TRT Haber\"", false));
    EXPECT_EQ(w.t.recordCount(), 32);
    EXPECT_TRUE(w.shows("TRT Haber")); // read again: the other program's row

    EXPECT_EQ(w.commitFailure(), "");
    EXPECT_EQ(w.inFile("select count(*) || ' ' || sum(Name = 'Diğer') || ' ' ||"
                       " sum(Name = 'İki') || ' ' || sum(Frequency = 1) from Transponders"),
              "32 1 0 1");
    EXPECT_EQ(w.inFile("pragma integrity_check"), "ok");
}

// Every stale change is found in one pass and listed; the query keeps its current row.
TEST(SecondWriter, ACommitListsEveryStaleRowAndKeepsTheCurrentRow) {
    Window w;
    w.rename(1, 1, "Bir");
    w.rename(1, 3, "Üç");
    w.rename(2, 1, "Kalır");
    w.rename(1, 3, "Üç bis"); // a second change of a row that goes stale: listed once
    ASSERT_TRUE(w.goTo(4, 1));
    const std::string current = w.t.fieldByName("Name").asUtf8();
    testdb::execOn(w.m.file, "DELETE FROM Transponders WHERE SatID = 1 AND ID = 1;"
                             "UPDATE Transponders SET Symbolrate = 1 WHERE SatID = 1 AND ID = 3");
    EXPECT_EQ(w.commitFailure(),
              "Nothing was saved. Another program changed or deleted 2 rows of the table "
              "Transponders since they were read:\n"
              "satellite \"Türksat 4A\", transponder \"TRT 1\" (no longer in the file)\n"
              "satellite \"Türksat 4A\", transponder \"TRT Çocuk\" (read again from the file)\n"
              "The changes to these rows were not saved. "
              "The other changes are kept: save again to store them.");
    EXPECT_EQ(w.t.fieldByName("Name").asUtf8(), current);
    EXPECT_TRUE(w.shows("TRT Çocuk"));
    EXPECT_EQ(w.commitFailure(), "");
    EXPECT_EQ(w.inFile("select count(*) from Transponders where Name in ('Kalır', 'TRT Çocuk')"),
              "2");
}

// The satellite editor writes at once: a satellite renamed by another program meanwhile keeps
// that name, and the editor's row shows it.
TEST(SecondWriter, TheSatelliteEditorKeepsAnotherProgramsRename) {
    TempDir dir;
    const std::string file = dir.file("Valdorune.mdb");
    testdb::makeSample(file);
    testdb::SatEditData editor(file);
    editor.Satalites.open();
    testdb::execOn(file, "UPDATE Satalites SET Name = 'Türksat 5A' WHERE ID = 1");
    editor.Satalites.first();
    editor.Satalites.edit();
    editor.Satalites.fieldByName("Name").setText("Türksat 4B");
    EXPECT_EQ(conflictOf([&] { editor.Satalites.post(); }),
              "Another program changed or deleted a row of the table Satalites since it was read: "
              "satellite \"Türksat 4A\". The change to it was not saved, and the row was read "
              "again from the file.");
    EXPECT_EQ(editor.Satalites.state(), DatasetState::Browse);
    EXPECT_EQ(editor.Satalites.fieldByName("Name").asUtf8(), "Türksat 5A");
    EXPECT_EQ(testdb::scalar(file, "select Name from Satalites where ID = 1"), "Türksat 5A");
    // Now read, the row takes the change.
    editor.Satalites.edit();
    editor.Satalites.fieldByName("Name").setText("Türksat 4B");
    editor.Satalites.post();
    EXPECT_EQ(testdb::scalar(file, "select Name from Satalites where ID = 1"), "Türksat 4B");
}

} // namespace
