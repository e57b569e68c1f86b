// Shapes of a second writer that the random writers test met, one case each on the sample file:
// a change refused because another program wrote its row names the row, which is then read again
// from the file and shown once, with the file's values, at its place in the order; every other
// pending change stays as posted, and the next "Kaydet" saves exactly those. The message says
// what became of each row: read again, gone from the file, or a new row that goes.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using testdb::staleMessage;

using data::DatasetState;

// The four row labels that expected messages are built from, each naming a satellite and a
// transponder as the file holds them. Within these cases kTrt1 is row 1/1, kCocuk is row 1/3,
// kIsik is the row with rowid 34, and kYeni is the row that add() posts to satellite 1.
const std::string kTrt1 = "satellite \"Türksat 4A\", transponder \"TRT 1\"";
const std::string kCocuk = "satellite \"Türksat 4A\", transponder \"TRT Çocuk\"";
const std::string kIsik = "satellite \"İletişim Uydusu\", transponder \"Işık\"";
const std::string kYeni = "satellite \"Türksat 4A\", transponder \"Yeni\"";
// The user's own index, and another program's row that takes the name of our new row.
const std::string kNameIndex = "CREATE UNIQUE INDEX TranspondersByName ON Transponders (Name)";
// Run together with kNameIndex, this insert takes the name of our posted "Yeni" row. Saving our
// row then fails the UNIQUE constraint. The query was read before this row existed, so the cases
// that use it pass "5/9 Yeni" as the row the query lacks.
const std::string kTheirYeni =
    "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate)"
    " VALUES (5, 9, 'Yeni', 12000, 'Hor', 27500)";

// The main window's objects over the sample file, inside the edit transaction.
struct Window : testdb::Sample {
    // The setup SQL goes on to Sample, which runs it on the file before the window's objects open
    // over it.
    explicit Window(const std::string& setup) : Sample(true, setup) {}

    // The scan starts at the first row and stops on the match, so a true result leaves the cursor
    // on that row. A false result leaves the cursor at eof.
    bool goTo(int satId, int id) {
        for (t.first(); !t.eof(); t.next())
            if (t.fieldByName("SatID").asInteger() == satId &&
                t.fieldByName("ID").asInteger() == id)
                return true;
        return false;
    }
    // If the row is missing, ASSERT_TRUE returns from set() alone, not from the test, so edit and
    // post never run. The post is the step where a conflict surfaces; callers wrap set() in
    // conflictOf to catch its ConflictError.
    void set(int satId, int id, const std::string& field, const data::Value& value) {
        ASSERT_TRUE(goTo(satId, id)) << satId << "/" << id;
        t.edit();
        t.fieldByName(field).setValue(value);
        t.post();
    }
    // A new row of the satellite, posted.
    void add(int satId, const std::string& name) {
        // No ID is given; the row is posted with only the satellite, name and the three fixed
        // values.
        t.insert();
        t.fieldByName("SatID").setInteger(satId);
        t.fieldByName("Name").setText(name);
        t.fieldByName("Frequency").setInteger(11000);
        t.fieldByName("Polarisation").setText("Ver");
        t.fieldByName("Symbolrate").setInteger(27500);
        t.post();
    }
    // Counts the query rows whose Name equals name; each comparison adds 0 or 1.
    int shows(const std::string& name) const {
        int n = 0;
        for (int r = 0; r < t.recordCount(); ++r)
            n += t.valueAt(r, "Name") == data::Value(name);
        return n;
    }
    // Every row as "SatID/ID Name Frequency Polarisation Symbolrate": the query's in its order,
    // the file's in the query's ORDER BY (a NULL name as "NULL").
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int r = 0; r < t.recordCount(); ++r) {
            std::string row;
            for (const char* f :
                 {"SatID", "ID", "Name", "Frequency", "Polarisation", "Symbolrate"}) {
                const data::Value v = t.valueAt(r, f);
                // The first field has no prefix, ID follows a "/", and the rest follow a space.
                // For example, SatID 2, ID 20, a NULL name, 12000, "Hor", 27500 gives "2/20 NULL
                // 12000 Hor 27500".
                row += std::string(row.empty()              ? ""
                                   : std::string(f) == "ID" ? "/"
                                                            : " ") +
                       (v.isNull()      ? "NULL"
                        : v.isInteger() ? std::to_string(v.integer())
                                        : v.text());
            }
            out.push_back(row);
        }
        return out;
    }
    // Reads the file itself through its own SQL, past the query and its transaction. The query's
    // rows are then set against what another program sees. ifnull gives "NULL" as rows() does,
    // while an empty name leaves two spaces in a row.
    std::vector<std::string> fileRows() const {
        std::vector<std::string> out;
        for (const auto& r : testdb::rowsOf(
                 m.file, "select SatID || '/' || ID || ' ' || ifnull(Name, 'NULL') || ' ' || "
                         "Frequency || ' ' ||"
                         " Polarisation || ' ' || Symbolrate from Transponders order by SatID, ID"))
            out.push_back(r[0]);
        return out;
    }
    // rfind(prefix, 0) == 0 is a starts-with test. A trailing space in a prefix such as "1/2 "
    // keeps "1/20 ..." from being dropped.
    std::vector<std::string> fileRowsBut(const std::string& prefix) const {
        auto out = fileRows();
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const std::string& r) { return r.rfind(prefix, 0) == 0; }),
                  out.end());
        return out;
    }
};

// The same rows in the same order; otherwise the first place where they differ.
::testing::AssertionResult sameRows(const std::vector<std::string>& shown,
                                    const std::vector<std::string>& expected) {
    // The loop runs to the longer of the two lists, so a missing or extra row is reported with
    // "(none)" on the short side.
    for (std::size_t i = 0; i < std::max(shown.size(), expected.size()); ++i)
        if (i >= shown.size() || i >= expected.size() || shown[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "row " << i << ": the query shows \""
                   << (i < shown.size() ? shown[i] : "(none)") << "\", expected \""
                   << (i < expected.size() ? expected[i] : "(none)") << "\" (" << shown.size()
                   << " rows shown, " << expected.size() << " expected)";
    return ::testing::AssertionSuccess();
}

// The message of the ConflictError that `step` throws; "" when it throws none.
std::string conflictOf(const std::function<void()>& step) {
    // A ConflictError gives its message. Any other data::Error comes back prefixed "(no
    // ConflictError)", which run() looks for. Exceptions outside data::Error pass on to the
    // caller.
    try {
        step();
    } catch (const data::ConflictError& e) {
        return e.what();
    } catch (const data::Error& e) {
        return std::string("(no ConflictError) ") + e.what();
    }
    // Empty means the step threw nothing; run() counts that as a failure of the case.
    return {};
}

TEST(ConflictShapes, ARowReadAgainIsShownOnceAtItsPlaceAndTheOtherChangesAreSaved) {
    // Each case runs in this order: setup, then before, then other, then meet, then check.
    struct Case {
        const char* name;
        std::string setup;                        // SQL on the file before the window opens
        std::function<void(Window&)> before;      // ours, posted
        std::string other;                        // the other program's SQL
        std::function<std::string(Window&)> meet; // our step that meets it: its conflict message
        std::function<void(Window&, const std::string&)> check; // right after it
        // Left empty, the final comparison uses every row of the file.
        std::string unseen = {}; // a row the other program adds: read before, the query lacks it
    };
    // Captures by value, so the field and value outlive the call that built the step.
    const auto edit = [](int satId, int id, std::string field, data::Value value) {
        return [=](Window& w) { w.set(satId, id, field, value); };
    };
    // A successful commit ends the transaction, so a caller that edits again must call beginTrans
    // first, as the fifth case and run() do.
    const auto commit = [](Window& w) { return conflictOf([&] { w.m.Connection.commitTrans(); }); };
    const auto addYeni = [](Window& w) { w.add(1, "Yeni"); };
    // The parenthesis is left open because each expected message closes it with its own ending.
    const std::string refusedYeni =
        "The file no longer takes a new row of the table Transponders: " + kYeni +
        " (UNIQUE constraint failed: Transponders.Name";
    const Case cases[] = {
        {"a row that another program moved is edited and left: it goes to its new place", "",
         [](Window&) {}, "UPDATE Transponders SET SatID = 2, ID = 20 WHERE SatID = 1 AND ID = 3",
         [](Window& w) {
             // The other program has moved 1/3 to 2/20. Our edit still stands on the row as read.
             EXPECT_TRUE(w.goTo(1, 3));
             w.t.edit();
             w.t.fieldByName("Name").setText("Bizim");
             // Leaving the edited row posts it, and that post meets the move.
             return conflictOf([&] { w.t.next(); });
         },
         [](Window& w, const std::string& message) {
             EXPECT_EQ(message, staleMessage(kCocuk, false));
             EXPECT_EQ(w.shows("TRT Çocuk"), 1);
             EXPECT_EQ(w.shows("Bizim"), 0);
             // The query matches the file exactly, so the row shows only at 2/20 and not also at
             // 1/3.
             EXPECT_TRUE(sameRows(w.rows(), w.fileRows())); // 2/20 between 2/6 and 3/1
             EXPECT_FALSE(w.m.Connection.hasUncommittedChanges());
         }},
        {"a deleted row that another program changed comes back at its place", "",
         [](Window& w) {
             // Our delete of 1/3 is pending when the other program renames that row.
             ASSERT_TRUE(w.goTo(1, 3));
             w.t.remove();
         },
         "UPDATE Transponders SET Name = 'Değişti' WHERE SatID = 1 AND ID = 3",
         [](Window& w) {
             EXPECT_TRUE(w.goTo(1, 2));
             // Deleting another row, 1/2, is the step that meets the changed row.
             return conflictOf([&] { w.t.remove(); });
         },
         [](Window& w, const std::string& message) {
             EXPECT_EQ(message, staleMessage(kCocuk, false, true));
             EXPECT_EQ(w.shows("Değişti"), 1);
             // The file still holds 1/2, since our delete of it stands. Leaving it out, the query
             // and the file agree, with "Değişti" back after 1/1.
             EXPECT_TRUE(sameRows(w.rows(), w.fileRowsBut("1/2 "))); // after 1/1, not at the top
             EXPECT_TRUE(w.m.Connection.hasUncommittedChanges());    // the delete of 1/2
         }},
        {"the row with the largest rowid goes while a new row waits", "",
         [](Window& w) {
             // Both Işık and Bizim showing zero times confirms that row 6/2, renamed here, is the
             // row with rowid 34 that the other program deletes.
             w.set(6, 2, "Name", "Bizim");
             w.add(6, "Yeni");
         },
         "DELETE FROM Transponders WHERE rowid = 34",
         [](Window& w) { return conflictOf([&] { w.set(1, 1, "Name", "Bir"); }); },
         [](Window& w, const std::string& message) {
             EXPECT_EQ(message, staleMessage(kIsik, false, false, testdb::RowAfter::Gone));
             EXPECT_EQ(w.shows("Yeni"), 1);
             EXPECT_EQ(w.shows("Işık") + w.shows("Bizim"), 0);
             // The sample's 34 rows less the deleted one, plus the pending new row.
             EXPECT_EQ(w.t.recordCount(), 34); // the file's 33 and the new row
         }},
        {"a row changed and then deleted, then changed by another program", "",
         [](Window& w) {
             // The rename of 2/1 exists to show that a refused commit keeps no part of it in the
             // file.
             w.set(2, 1, "Name", "Diğer");
             w.set(1, 1, "Name", "Bizim");
             ASSERT_TRUE(w.goTo(1, 1));
             w.t.remove();
         },
         "UPDATE Transponders SET Frequency = 12345 WHERE SatID = 1 AND ID = 1", commit,
         [](Window& w, const std::string& message) {
             EXPECT_EQ(message, staleMessage(kTrt1, true, true));
             EXPECT_EQ(w.shows("TRT 1"), 1);
             EXPECT_EQ(w.shows("Bizim"), 0);
             ASSERT_TRUE(w.goTo(1, 1));
             EXPECT_EQ(w.t.fieldByName("Frequency").asInteger(), 12345);
             // Nothing reached the file: "Diğer" appears nowhere.
             EXPECT_EQ(w.inFile("select count(*) from Transponders where Name = 'Diğer'"), "0");
         }},
        {"another program makes our change too, and we change the row again", "",
         edit(1, 1, "Name", "Bizim"),
         "UPDATE Transponders SET Name = 'Bizim' WHERE SatID = 1 AND ID = 1",
         [](Window& w) { return conflictOf([&] { w.set(1, 1, "Frequency", 12000); }); },
         [&](Window& w, const std::string& message) {
             // Our second change went with the first: the row shows what the file holds.
             EXPECT_EQ(message, staleMessage(kTrt1, false));
             // The other program's rename equals ours, yet the second post still conflicts. The
             // row is read again, and the file's frequency 11054 replaces our 12000.
             ASSERT_TRUE(w.goTo(1, 1));
             EXPECT_EQ(w.t.fieldByName("Name").asUtf8(), "Bizim");
             EXPECT_EQ(w.t.fieldByName("Frequency").asInteger(), 11054);
             EXPECT_FALSE(w.m.Connection.hasUncommittedChanges());
             // Nothing is pending, so this commit succeeds and the file keeps 11054 at rowid 1.
             EXPECT_EQ(commit(w), "");
             EXPECT_EQ(w.inFile("select Frequency from Transponders where rowid = 1"), "11054");
             // commit ended the transaction; this opens it again for the retry below.
             w.m.Connection.beginTrans();
             // Now read again, the row takes the change: no other program wrote since.
             EXPECT_EQ(conflictOf([&] { w.set(1, 1, "Frequency", 12000); }), "");
         }},
        {"a moved row's new place is taken by another program",
         "DELETE FROM Transponders WHERE SatID = 2 AND ID = 3", edit(1, 3, "SatID", 2),
         "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate)"
         " VALUES (2, 3, 'Yabancı', 12000, 'Hor', 27500)",
         [](Window& w) { return conflictOf([&] { w.set(1, 1, "Name", "Bir"); }); },
         [](Window& w, const std::string& message) {
             // The move of 1/3 to satellite 2 keeps ID 3, and that place is now taken by
             // 'Yabancı'. The failure names our row, "TRT Çocuk".
             EXPECT_NE(message.find("UNIQUE constraint failed"), std::string::npos) << message;
             EXPECT_NE(message.find("\"TRT Çocuk\""), std::string::npos) << message;
             EXPECT_EQ(w.shows("Bir"), 1); // our own change is made
             EXPECT_EQ(w.shows("TRT Çocuk"), 1);
             EXPECT_TRUE(sameRows(w.rows(), [&] {
                 // As the file holds it, but for our rename and the other program's new row.
                 auto file = w.fileRowsBut("2/3 Yabancı");
                 for (std::string& r : file)
                     if (r.rfind("1/1 ", 0) == 0)
                         r.replace(4, 5, "Bir");
                 return file;
             }()));
             // Put right, the move is taken.
             w.set(1, 3, "SatID", 6);
             EXPECT_EQ(w.t.state(), DatasetState::Browse);
         },
         "2/3 Yabancı"},
        {"the row being edited was deleted by another program: its post says it is gone", "",
         [](Window&) {}, "DELETE FROM Transponders WHERE SatID = 1 AND ID = 1",
         [](Window& w) { return conflictOf([&] { w.set(1, 1, "Name", "Bizim"); }); },
         [](Window& w, const std::string& message) {
             // The row is gone, so neither its old name nor ours shows, and nothing remains
             // pending.
             EXPECT_EQ(message, staleMessage(kTrt1, false, false, testdb::RowAfter::Gone));
             EXPECT_EQ(w.shows("TRT 1") + w.shows("Bizim"), 0);
             EXPECT_FALSE(w.m.Connection.hasUncommittedChanges());
         }},
        {"a deleted row, a changed row and a new row the file no longer takes, at Kaydet",
         kNameIndex,
         [&](Window& w) {
             // The rename of 2/1 touches no row the other program writes. It is the one change
             // left pending after the refused commit.
             w.set(2, 1, "Name", "Önce");
             w.set(1, 1, "Name", "Bir");
             w.set(1, 3, "Name", "Üç");
             addYeni(w);
         },
         "DELETE FROM Transponders WHERE SatID = 1 AND ID = 1;"
         "UPDATE Transponders SET Frequency = 12345 WHERE SatID = 1 AND ID = 3;" +
             kTheirYeni,
         commit,
         [&](Window& w, const std::string& message) {
             // "2 rows" counts 1/1, which is gone, and 1/3, which is read again. The refused new
             // row is listed after them but not counted.
             EXPECT_EQ(message, "Nothing was saved. Another program changed or deleted 2 rows of "
                                "the table Transponders since they were read:\n" +
                                    kTrt1 + " (no longer in the file)\n" + kCocuk +
                                    " (read again from the file)\n" + refusedYeni +
                                    "; new row, no longer shown). The changes to these rows were "
                                    "not saved. The other changes are kept: save again to store "
                                    "them.");
             EXPECT_EQ(w.shows("TRT 1") + w.shows("Bir") + w.shows("Üç") + w.shows("Yeni"), 0);
             EXPECT_EQ(w.shows("TRT Çocuk"), 1);
             // The pending rename of 2/1 is what run()'s next commit saves.
             EXPECT_TRUE(w.m.Connection.hasUncommittedChanges()); // the rename of 2/1
         },
         "5/9 Yeni"},
        {"a new row the file no longer takes, alone at Kaydet: named as typed", kNameIndex, addYeni,
         kTheirYeni, commit,
         [&](Window& w, const std::string& message) {
             // With the new row the only change, the message takes a shorter form than the listed
             // one.
             EXPECT_EQ(message, "Nothing was saved. " + refusedYeni +
                                    "). The new row was not saved, and it is no longer shown.");
             EXPECT_EQ(w.shows("Yeni"), 0);
             // The refused row is dropped, and 5/9 was never read, so only the sample's 34 rows
             // remain.
             EXPECT_EQ(w.t.recordCount(), 34); // the file's rows as read
             EXPECT_FALSE(w.m.Connection.hasUncommittedChanges());
         },
         "5/9 Yeni"},
        {"a new row the file no longer takes, met by a post of another row", kNameIndex, addYeni,
         kTheirYeni, [](Window& w) { return conflictOf([&] { w.set(3, 1, "Name", "Sonra"); }); },
         [&](Window& w, const std::string& message) {
             // A post gives no "Nothing was saved." prefix, so run() skips its check that the file
             // is unchanged.
             EXPECT_EQ(message,
                       refusedYeni + "). The new row was not saved, and it is no longer shown.");
             EXPECT_EQ(w.shows("Yeni"), 0);
             EXPECT_EQ(w.shows("Sonra"), 1); // our own change is made
         },
         "5/9 Yeni"},
        {"two nameless rows of one satellite are told apart by their IDs",
         "UPDATE Transponders SET Name = NULL WHERE SatID = 1 AND ID = 1;"
         "UPDATE Transponders SET Name = '' WHERE SatID = 1 AND ID = 2",
         [](Window& w) {
             // Row 1/1 has a NULL name and row 1/2 an empty one. The message shows both as "", so
             // only the "(ID n)" tells them apart.
             w.set(1, 1, "Frequency", 12001);
             w.set(1, 2, "Frequency", 12002);
         },
         "UPDATE Transponders SET Symbolrate = 1 WHERE SatID = 1 AND ID IN (1, 2)", commit,
         [](Window& w, const std::string& message) {
             EXPECT_EQ(message, "Nothing was saved. Another program changed or deleted 2 rows of "
                                "the table Transponders since they were read:\n"
                                "satellite \"Türksat 4A\", transponder \"\" (ID 1)\n"
                                "satellite \"Türksat 4A\", transponder \"\" (ID 2)\n"
                                "The changes to them were not saved, and the rows were read "
                                "again from the file.");
             // Row 0 of the query is 1/1, read again with the Symbolrate of 1 that the other
             // program set.
             EXPECT_EQ(w.t.valueAt(0, "Symbolrate"), data::Value(1));
         }},
        {"a row of a nameless satellite is told apart by the satellite's ID",
         "UPDATE Satalites SET Name = '' WHERE ID = 1", edit(1, 1, "Name", "Bizim"),
         "UPDATE Transponders SET Frequency = 12345 WHERE SatID = 1 AND ID = 1",
         [](Window& w) { return conflictOf([&] { w.set(1, 2, "Name", "İki"); }); },
         [](Window& w, const std::string& message) {
             // An empty satellite name is shown as "" with "(ID 1)" after it.
             EXPECT_EQ(message,
                       staleMessage("satellite \"\" (ID 1), transponder \"TRT 1\"", false));
             EXPECT_EQ(w.shows("TRT 1"), 1);
         }},
    };
    // The other program's SQL goes straight to the file after our changes are posted. fileBefore
    // captures the file as the conflict finds it.
    const auto run = [&](const Case& k) {
        Window w(k.setup);
        k.before(w);
        testdb::execOn(w.m.file, k.other);
        const auto fileBefore = w.fileRows();
        const std::string message = k.meet(w);
        EXPECT_NE(message, "") << "no ConflictError";
        EXPECT_EQ(message.rfind("(no ConflictError)", 0), std::string::npos) << message;
        // After the conflict, no edit or insert is left open.
        EXPECT_EQ(w.t.state(), DatasetState::Browse);
        k.check(w, message);
        // Only a refused commit promises that the file did not change.
        if (message.rfind("Nothing was saved.", 0) == 0) {
            EXPECT_TRUE(sameRows(w.fileRows(), fileBefore)) << "the file changed";
        }

        // The next "Kaydet" saves the rest; the query then shows the file, row for row.
        EXPECT_EQ(commit(w), "");
        // The commit ended the transaction; this starts a new one for the comparison and for any
        // change that follows.
        w.m.Connection.beginTrans();
        // The query must show the file row for row, except the row another program added after the
        // query was read.
        EXPECT_TRUE(sameRows(w.rows(), k.unseen.empty() ? w.fileRows() : w.fileRowsBut(k.unseen)));
        EXPECT_EQ(w.inFile("pragma integrity_check"), "ok");
    };
    // Each case gets a fresh Window. A data::Error escaping a case is recorded, and the loop goes
    // on to the next case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            run(k);
        } catch (const data::Error& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

} // namespace
