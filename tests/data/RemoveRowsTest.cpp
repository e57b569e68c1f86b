// Deleting many rows as one step: inside the edit transaction (one trial, then the journal) and
// outside it (one database transaction), a refusal part-way deleting none, the row being edited
// or inserted, the current row afterwards and what a bound view is told.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using data::DatasetState;
using testdb::TempDir;

// The sample's transponders in query order: satellite 1 at rows 0..9 ("ATV" at 3), satellite 2
// at 10..15 ("NTV" at 12), satellite 3 at 16..20 ("Euronews" first), 34 rows in all.
constexpr int kRows = 34;
const std::vector<int> kSatellite2 = {10, 11, 12, 13, 14, 15};

struct Mode {
    const char* name;
    bool inTransaction;
};
const Mode kModes[] = {{"outside a transaction", false}, {"in the edit transaction", true}};

using testdb::Sample;

// A group, a row elsewhere and a row inserted just before (in the transaction: known by its
// journal tag only) go together; given in any order, one twice.
TEST(RemoveRows, AGroupAndMoreGoTogether) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        Sample s(mode.inTransaction);
        s.rename(0, "Önce");
        s.t.moveTo(11);
        s.t.insert(); // at row 10, the group's first row now
        s.t.fieldByName("SatID").setInteger(2);
        s.t.fieldByName("Name").setText("Yeni");
        s.t.post();
        s.t.moveTo(13); // "Fox", in the group
        ASSERT_EQ(s.name(), "Fox");

        s.t.removeRows({16, 10, 11, 12, 13, 14, 15, 3, 12});

        EXPECT_EQ(s.t.recordCount(), kRows + 1 - 8);
        EXPECT_EQ(s.countIn("SatID", 2), 0);
        const auto names = s.names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "ATV"), 0);
        // The current row went: the row after it (after the group, here) is current.
        EXPECT_EQ(s.t.recNo(), 10);
        EXPECT_EQ(s.name(), "Euronews");
        EXPECT_EQ(s.t.state(), DatasetState::Browse);

        const std::string what = "select count(*) || '/' || sum(SatID = 2) || '/' ||"
                                 " sum(Name = 'ATV') || '/' || sum(Name = 'Önce')"
                                 " from Transponders";
        if (mode.inTransaction) {
            EXPECT_EQ(s.inFile(what), "34/6/1/0");
            EXPECT_TRUE(s.m.Connection.hasUncommittedChanges());
            // Read again inside the transaction: the journal shows them gone.
            s.t.afterOpen = nullptr;
            s.t.close();
            s.t.open();
            EXPECT_EQ(s.names(), names);
            s.m.Connection.commitTrans();
        }
        EXPECT_EQ(s.inFile(what), "27/0/0/1");
    }
}

// The database refuses one row in the middle: none of them is deleted, in the query, the file or
// the journal, and the message is thrown. The file is left writable.
TEST(RemoveRows, ARefusalByTheFilePartWayDeletesNone) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        Sample s(mode.inTransaction,
                 "CREATE TRIGGER KeepNTV BEFORE DELETE ON Transponders WHEN OLD.Name = 'NTV'"
                 " BEGIN SELECT RAISE(ABORT, 'NTV is kept'); END;");
        s.rename(0, "Önce");
        s.t.moveTo(12);
        const std::string current = s.name();
        const auto expected = s.names();
        try {
            s.t.removeRows(kSatellite2);
            ADD_FAILURE() << "the rows were deleted";
        } catch (const data::Error& e) {
            EXPECT_STREQ(e.what(), "NTV is kept");
        }
        EXPECT_EQ(s.names(), expected);
        EXPECT_EQ(s.name(), current);
        EXPECT_EQ(s.t.state(), DatasetState::Browse);
        // Nothing holds the file: another connection writes at once.
        testdb::execOn(s.m.file, "UPDATE Satalites SET Name = 'Yazılabilir' WHERE ID = 6");
        if (mode.inTransaction) {
            EXPECT_EQ(s.inFile("select count(*) from Transponders where Name = 'Önce'"), "0");
            s.m.Connection.commitTrans(); // the rename only
        }
        EXPECT_EQ(s.inFile("select count(*) || '/' || sum(Name = 'Önce') from Transponders"),
                  std::to_string(kRows) + "/1");
    }
}

// A row of the group that another program changed or deleted since it was read stands alone:
// it is not deleted (it is read again, or leaves the query when it is gone), the others are, and
// the message names the row that stays.
TEST(RemoveRows, ARowChangedByAnotherProgramStaysAndTheOthersGo) {
    struct Cause {
        const char* name;
        std::string meanwhile; // SQL run on the file by another connection
        const char* stays;     // the row's name as the query shows it afterwards, if it stays
        int rowsInFile;        // once all is committed
    };
    const Cause causes[] = {
        {"deleted", "DELETE FROM Transponders WHERE Name = 'CNN Türk'", nullptr, kRows - 6},
        {"changed", "UPDATE Transponders SET Frequency = 11597 WHERE Name = 'CNN Türk'", "CNN Türk",
         kRows - 5},
    };
    const auto message = [](const Cause& cause) {
        return "Another program changed or deleted a row of the table Transponders since it was "
               "read: satellite \"Türksat 3A\", transponder \"CNN Türk\". " +
               std::string(cause.stays
                               ? "It was not deleted, and the row was read again from the file."
                               : "It is no longer in the file.") +
               " The other 5 rows were deleted.";
    };
    for (const Mode& mode : kModes)
        for (const Cause& cause : causes) {
            SCOPED_TRACE(std::string(mode.name) + ", " + cause.name);
            Sample s(mode.inTransaction);
            s.rename(0, "Önce");
            testdb::execOn(s.m.file, cause.meanwhile);
            s.t.moveTo(12); // Fox, among the rows deleted
            auto expected = s.names();
            expected.erase(expected.begin() + 10, expected.begin() + 16);
            if (cause.stays)
                expected.insert(expected.begin() + 10, cause.stays);
            try {
                s.t.removeRows(kSatellite2);
                ADD_FAILURE() << "no conflict was reported";
            } catch (const data::ConflictError& e) {
                EXPECT_EQ(e.what(), message(cause));
            }
            EXPECT_EQ(s.names(), expected);
            // The row that followed the current one is current.
            EXPECT_EQ(s.name(), cause.stays ? "CNN Türk" : "Euronews");
            if (cause.stays) {
                EXPECT_EQ(s.t.fieldByName("Frequency").asInteger(), 11597);
            }
            if (mode.inTransaction)
                s.m.Connection.commitTrans();
            EXPECT_EQ(s.inFile("select count(*) || '/' || sum(Name = 'Önce') from Transponders"),
                      std::to_string(cause.rowsInFile) + "/1");
            EXPECT_EQ(s.t.recordCount(), cause.rowsInFile);
        }
}

// The row being edited or inserted: among the rows it is cancelled (a new row is only dropped);
// elsewhere it is posted or cancelled as a move away from it would, before anything is deleted.
TEST(RemoveRows, TheRowBeingEditedOrInserted) {
    struct Case {
        const char* name;
        std::function<void(Sample&)> prepare;
        std::vector<int> rows; // as they stand with any new row
        const char* failure;   // nullptr when the rows go
        int rowsAfter;
        const char* current;           // Name of the current row afterwards
        const char* inFileAfterCommit; // count, rows of satellite 2, rows named 'X'
    };
    const auto editX = [](int row) {
        return [row](Sample& s) {
            s.t.moveTo(row + 1);
            s.t.edit();
            s.t.fieldByName("Name").setText("X");
        };
    };
    const auto insertAt = [](int row, int satId, bool named) {
        return [=](Sample& s) {
            s.t.moveTo(row + 1);
            s.t.insert();
            s.t.fieldByName("SatID").setInteger(satId);
            if (named)
                s.t.fieldByName("Name").setText("X");
        };
    };
    const Case cases[] = {
        {"an edit of a row that goes", editX(12), kSatellite2, nullptr, kRows - 6, "Euronews",
         "28/0/0"},
        {"an unposted new row among them",
         insertAt(10, 2, true),
         {10, 11, 12, 13, 14, 15, 16},
         nullptr,
         kRows - 6,
         "Euronews",
         "28/0/0"},
        {"a modified edit elsewhere is posted", editX(0), kSatellite2, nullptr, kRows - 6, "X",
         "28/0/1"},
        {"a modified new row elsewhere is posted",
         insertAt(0, 1, true),
         {11, 12, 13, 14, 15, 16},
         nullptr,
         kRows + 1 - 6,
         "X",
         "29/0/1"},
        {"an unmodified new row elsewhere is dropped, the rows after it move up",
         [](Sample& s) {
             s.t.moveTo(1);
             s.t.insert();
         },
         {11, 12, 13, 14, 15, 16},
         nullptr,
         kRows - 6,
         "TRT 1",
         "28/0/0"},
        {"a refused post elsewhere deletes nothing",
         [](Sample& s) {
             s.t.moveTo(1);
             s.t.edit();
             s.t.fieldByName("ID").setInteger(2); // "TRT Haber" has it
         },
         kSatellite2, "UNIQUE constraint failed: Transponders.SatID, Transponders.ID", kRows,
         "TRT 1", "34/6/0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Sample s(true);
        k.prepare(s);
        try {
            s.t.removeRows(k.rows);
            EXPECT_EQ(k.failure, nullptr);
        } catch (const data::Error& e) {
            ASSERT_NE(k.failure, nullptr) << e.what();
            EXPECT_STREQ(e.what(), k.failure);
        }
        EXPECT_EQ(s.t.recordCount(), k.rowsAfter);
        EXPECT_EQ(s.countIn("SatID", 2), k.failure ? 6 : 0);
        EXPECT_EQ(s.name(), k.current);
        if (k.failure) {
            EXPECT_EQ(s.t.state(), DatasetState::Edit);
            s.t.cancel();
        }
        EXPECT_EQ(s.t.state(), DatasetState::Browse);
        s.m.Connection.commitTrans();
        EXPECT_EQ(s.inFile("select count(*) || '/' || sum(SatID = 2) || '/' ||"
                           " sum(Name = 'X') from Transponders"),
                  k.inFileAfterCommit);
    }
}

TEST(RemoveRows, AViewIsToldOneRowOrAResetAndTheCurrentRowFollows) {
    struct Case {
        const char* name;
        int current; // 0-based
        std::vector<int> rows;
        std::vector<std::string> told;
        const char* currentName; // "" when no row is left
    };
    std::vector<int> all;
    for (int r = 0; r < kRows; ++r)
        all.push_back(r);
    const Case cases[] = {
        {"one row, the current one", 3, {3}, {"removed 3", "current 4"}, "Show TV"},
        {"several, the current one among them",
         11,
         kSatellite2,
         {"reset", "current 11"},
         "Euronews"},
        {"several before the current row, which stays",
         29,
         {1, 12, 2},
         {"reset", "current 27"},
         "RTL"},
        {"the last rows, the current one among them",
         33,
         {32, 33},
         {"reset", "current 32"},
         "ORF 2"},
        {"every row", 0, all, {"reset", "current 0"}, ""},
        {"none", 5, {}, {}, "Kanal D"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Sample s(true);
        s.t.moveTo(k.current + 1);
        testdb::Recorder r;
        s.t.addObserver(&r);
        s.t.removeRows(k.rows);
        EXPECT_EQ(r.events, k.told);
        if (*k.currentName) {
            EXPECT_EQ(s.name(), k.currentName);
        } else {
            EXPECT_TRUE(s.t.isEmpty());
            EXPECT_EQ(s.t.recNo(), 0);
            EXPECT_TRUE(s.t.bof() && s.t.eof());
        }
        s.t.removeObserver(&r);
    }
}

TEST(RemoveRows, NothingIsToldWhileControlsAreDisabled) {
    Sample s(true);
    testdb::Recorder r;
    s.t.addObserver(&r);
    s.t.disableControls();
    s.t.removeRows(kSatellite2);
    EXPECT_TRUE(r.events.empty());
    s.t.enableControls();
    EXPECT_EQ(r.events, (std::vector<std::string>{"reset", "current 1"}));
    s.t.removeObserver(&r);
}

TEST(RemoveRows, AnIndexOutOfRangeDeletesNothing) {
    for (const std::vector<int>& rows : {std::vector<int>{2, kRows}, std::vector<int>{-1, 4}}) {
        Sample s(true);
        try {
            s.t.removeRows(rows);
            ADD_FAILURE() << "the rows were deleted";
        } catch (const data::Error& e) {
            EXPECT_STREQ(e.what(), ("Transponders: Row index " +
                                    std::to_string(rows.front() < 0 ? rows.front() : rows.back()) +
                                    " is out of range")
                                       .c_str());
        }
        EXPECT_EQ(s.t.recordCount(), kRows);
        EXPECT_FALSE(s.m.Connection.hasUncommittedChanges());
    }
}

TEST(RemoveRows, AClosedOrReadOnlyQueryRefuses) {
    Sample s(false);
    s.t.close();
    EXPECT_THROW(s.t.removeRows({0}), data::Error);
    data::Query joined(s.m.Connection, "Joined",
                       "select t.Name from Transponders t join Satalites s on s.ID = t.SatID");
    joined.addField("Name", data::FieldType::WideString, 12);
    joined.open();
    try {
        joined.removeRows({0, 1});
        ADD_FAILURE() << "the rows were deleted";
    } catch (const data::Error& e) {
        EXPECT_STREQ(e.what(), "Joined: Cannot modify a read-only dataset");
    }
    EXPECT_EQ(joined.recordCount(), kRows);
}

} // namespace
