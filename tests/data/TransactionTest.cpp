// The edit transaction: its level, the journal that keeps posted changes out of the file until
// the commit, a second connection writing meanwhile, and a process killed with unsaved changes.

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using data::DatasetState;
using testdb::TempDir;

class EditTransaction : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m.Connection.transactionLevel(), 1); }
    std::string inFile(const std::string& sql) { return sample.inFile(sql); }
    void goTo(int satId, int id) {
        if (!sample.goTo(satId, id))
            FAIL() << satId << "/" << id << " not found";
    }
    void rename(int satId, int id, const std::string& name) {
        goTo(satId, id);
        t.edit();
        t.fieldByName("Name").setText(name);
        t.post();
    }

    testdb::Sample sample;
    testdb::MainData& m = sample.m;
    data::Query& t = sample.t;
};

// The level through begin, commit, a failed commit and close, step by step.
TEST_F(EditTransaction, TheLevelFollowsBeginCommitAndClose) {
    data::Connection& c = m.Connection;
    sqlite3* locker = nullptr; // another connection holding the file's write lock
    sqlite3_open_v2(m.file.c_str(), &locker, SQLITE_OPEN_READWRITE, nullptr);
    c.setBusyTimeout(50);

    struct Step {
        const char* what;
        std::function<void()> run;
        const char* failure; // nullptr when the step succeeds
        int level;
        bool unsaved;
    };
    const Step steps[] = {
        {"post a change", [&] { rename(1, 1, "Bir"); }, nullptr, 1, true},
        {"nested begin", [&] { EXPECT_EQ(c.beginTrans(), 2); }, nullptr, 2, true},
        {"post inside it", [&] { rename(1, 2, "İki"); }, nullptr, 2, true},
        {"commit the inner level", [&] { c.commitTrans(); }, nullptr, 1, true},
        {"lock the file elsewhere",
         [&] { sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }, nullptr, 1,
         true},
        {"commit refused", [&] { c.commitTrans(); }, "database is locked", 1, true},
        {"unlock", [&] { sqlite3_exec(locker, "ROLLBACK", nullptr, nullptr, nullptr); }, nullptr, 1,
         true},
        {"commit", [&] { c.commitTrans(); }, nullptr, 0, false},
        {"commit with none open", [&] { c.commitTrans(); },
         "cannot commit - no transaction is active", 0, false},
        {"begin (Kaydet)", [&] { EXPECT_EQ(c.beginTrans(), 1); }, nullptr, 1, false},
        {"post again", [&] { rename(1, 3, "Üç"); }, nullptr, 1, true},
        {"close", [&] { c.close(); }, nullptr, 0, false},
        {"begin while closed", [&] { c.beginTrans(); },
         "Cannot begin a transaction: the connection is closed", 0, false},
        {"commit while closed", [&] { c.commitTrans(); }, "Cannot commit: the connection is closed",
         0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        try {
            s.run();
            EXPECT_EQ(s.failure, nullptr);
        } catch (const data::Error& e) {
            ASSERT_NE(s.failure, nullptr) << e.what();
            EXPECT_STREQ(e.what(), s.failure);
        }
        EXPECT_EQ(c.transactionLevel(), s.level);
        EXPECT_EQ(c.inTransaction(), s.level > 0);
        EXPECT_EQ(c.hasUncommittedChanges(), s.unsaved);
    }
    sqlite3_close_v2(locker);
    EXPECT_FALSE(t.isOpen());
    EXPECT_EQ(inFile("select group_concat(Name, ',') from (select Name from Transponders"
                     " where SatID = 1 and ID <= 3 order by ID)"),
              "Bir,İki,TRT Çocuk");
}

TEST_F(EditTransaction, NothingReachesTheFileBeforeTheCommit) {
    rename(2, 1, "Değişti");
    goTo(3, 2);
    t.remove();
    goTo(4, 1);
    t.insert();
    t.fieldByName("SatID").setInteger(4);
    t.fieldByName("Name").setText("Yeni");
    t.post();
    EXPECT_EQ(t.fieldByName("ID").asInteger(), 7); // tried on the database: the trigger's ID

    const std::string before = "select count(*) || '/' || sum(Name = 'Değişti') || '/' ||"
                               " sum(Name = 'Yeni') from Transponders";
    EXPECT_EQ(inFile(before), "34/0/0");
    EXPECT_TRUE(m.Connection.hasUncommittedChanges());

    m.Connection.commitTrans();
    EXPECT_EQ(inFile(before), "34/1/1");
    EXPECT_FALSE(std::filesystem::exists(m.file + "-journal")); // no file is left beside it
    EXPECT_EQ(inFile("select ID from Transponders where Name = 'Yeni'"), "7");
    EXPECT_EQ(inFile("select count(*) from Transponders where SatID = 3 and ID = 2"), "0");
    EXPECT_EQ(t.fieldByName("ID").asInteger(), 7);
}

TEST_F(EditTransaction, EachPostIsTriedAfterTheChangesBeforeIt) {
    // The unique key (SatID, ID) is free in the file both times; only the first post, kept in
    // the journal, makes the second one a duplicate.
    goTo(5, 1);
    t.edit();
    t.fieldByName("ID").setInteger(50);
    t.post();
    goTo(5, 2);
    t.edit();
    t.fieldByName("ID").setInteger(50);
    try {
        t.post();
        ADD_FAILURE() << "the duplicate was taken";
    } catch (const data::Error& e) {
        EXPECT_STREQ(e.what(), "UNIQUE constraint failed: Transponders.SatID, Transponders.ID");
    }
    EXPECT_EQ(t.state(), DatasetState::Edit);
    t.cancel();
    m.Connection.commitTrans();
    EXPECT_EQ(inFile("select group_concat(ID, ',') from (select ID from Transponders"
                     " where SatID = 5 order by ID)"),
              "2,3,4,5,50");
}

TEST_F(EditTransaction, RowsInsertedInTheTransactionCanBeChangedAndDeletedBeforeTheCommit) {
    goTo(6, 1);
    for (const char* name : {"A", "B", "C"}) {
        t.insert();
        t.fieldByName("SatID").setInteger(6);
        t.fieldByName("Name").setText(name);
        t.post();
    }
    // Each was tried after the ones before it: IDs 3, 4, 5.
    t.first();
    rename(6, 4, "B2");
    goTo(6, 5);
    t.remove();

    // Read again inside the transaction: the query shows the journal, not the file.
    t.afterOpen = nullptr; // no second level this time
    t.close();
    t.open();
    EXPECT_EQ(t.recordCount(), 36);
    goTo(6, 3);
    EXPECT_EQ(t.fieldByName("Name").asUtf8(), "A");
    rename(6, 3, "A2"); // the reread row still names its insert

    m.Connection.commitTrans();
    EXPECT_EQ(inFile("select group_concat(ID || Name, ',') from (select ID, Name from Transponders"
                     " where SatID = 6 order by ID)"),
              "1Test Yayın,2Işık,3A2,4B2");
}

// A second connection (the satellite editor's) writes and commits while this one holds posted,
// unsaved transponder changes.
TEST_F(EditTransaction, ASecondConnectionWritesMeanwhileAndTheCommitStillSucceeds) {
    rename(1, 1, "Kaydedilmedi");
    {
        testdb::SatEditData editor(m.file);
        editor.Connection.open();
        editor.Satalites.open();
        editor.Satalites.first();
        editor.Satalites.edit();
        editor.Satalites.fieldByName("Name").setText("Türksat 4B");
        editor.Satalites.post();
        editor.Satalites.insert();
        editor.Satalites.fieldByName("Name").setText("Göktürk");
        editor.Satalites.post();
        EXPECT_EQ(editor.Satalites.fieldByName("ID").asInteger(), 7);
    }
    EXPECT_EQ(inFile("select count(*) from Satalites where Name in ('Türksat 4B', 'Göktürk')"),
              "2");
    EXPECT_EQ(inFile("select count(*) from Transponders where Name = 'Kaydedilmedi'"), "0");

    rename(1, 2, "Bu da");
    m.Connection.commitTrans();
    EXPECT_EQ(inFile("select count(*) from Transponders where Name in ('Kaydedilmedi', 'Bu da')"),
              "2");
    EXPECT_EQ(inFile("select count(*) from Satalites"), "7");
}

TEST_F(EditTransaction, ClosingWithoutCommitLeavesTheFileWithoutTheChanges) {
    rename(1, 1, "Kaybolacak");
    goTo(2, 2);
    t.remove();
    testdb::SatEditData editor(m.file);
    editor.Satalites.open();
    editor.Satalites.insert();
    editor.Satalites.fieldByName("Name").setText("Kalacak");
    editor.Satalites.post();

    m.Connection.close();
    EXPECT_FALSE(std::filesystem::exists(m.file + "-journal"));
    EXPECT_EQ(inFile("select count(*) from Transponders where Name = 'Kaybolacak'"), "0");
    EXPECT_EQ(inFile("select count(*) from Transponders"), "34");
    EXPECT_EQ(inFile("select count(*) from Satalites where Name = 'Kalacak'"), "1");

    // The reload: the queries read both tables afresh and a new transaction begins.
    ASSERT_EQ(m.formCreate(), "");
    EXPECT_EQ(m.Connection.transactionLevel(), 1);
    EXPECT_FALSE(m.Connection.hasUncommittedChanges());
    EXPECT_EQ(m.Satalites.recordCount(), 7);
}

// A change whose row another program deleted meanwhile: the commit writes nothing, takes that
// change out, and the next commit saves the rest.
TEST_F(EditTransaction, ACommitMeetingAStaleChangeWritesNothingAndKeepsTheOthers) {
    rename(1, 1, "Önce");
    rename(1, 2, "Sonra");
    testdb::execOn(m.file, "DELETE FROM Transponders WHERE SatID = 1 AND ID = 2");
    try {
        m.Connection.commitTrans();
        ADD_FAILURE() << "the commit went through";
    } catch (const data::ConflictError& e) {
        EXPECT_STREQ(e.what(),
                     "Nothing was saved. Another program changed or deleted a row of the table "
                     "Transponders since it was read: satellite \"Türksat 4A\", transponder "
                     "\"TRT Haber\". The change to it was not saved, and the row is no longer in "
                     "the file. The other changes are kept: save again to store them.");
    }
    EXPECT_EQ(m.Connection.transactionLevel(), 1);
    EXPECT_TRUE(m.Connection.hasUncommittedChanges());
    EXPECT_EQ(inFile("select count(*) from Transponders where Name = 'Önce'"), "0");
    EXPECT_EQ(t.recordCount(), 33); // the deleted row left the query
    // The file is not left inside a transaction: another connection can write.
    testdb::execOn(m.file, "UPDATE Satalites SET Name = 'Yazılabilir' WHERE ID = 1");

    m.Connection.commitTrans();
    EXPECT_FALSE(m.Connection.hasUncommittedChanges());
    EXPECT_EQ(inFile("select group_concat(Name, ',') from (select Name from Transponders"
                     " where SatID = 1 and ID <= 3 order by ID)"),
              "Önce,TRT Çocuk");
}

// The journal mode is the file's own: a file in WAL mode stays in it through posts, a commit
// and close, and the transaction keeps its changes out of the file there too.
TEST(EditTransactionMode, AFileInWalModeKeepsItsMode) {
    testdb::Sample sample(true, "PRAGMA journal_mode = WAL");
    testdb::MainData& m = sample.m;
    ASSERT_EQ(testdb::scalar(m.file, "pragma journal_mode"), "wal");

    m.Transponders.first();
    m.Transponders.edit();
    m.Transponders.fieldByName("Name").setText("WAL");
    m.Transponders.post();
    EXPECT_EQ(testdb::scalar(m.file, "select count(*) from Transponders where Name = 'WAL'"), "0");
    m.Connection.commitTrans();
    m.Connection.beginTrans();
    m.Transponders.next();
    m.Transponders.edit();
    m.Transponders.fieldByName("Name").setText("Dropped");
    m.Transponders.post();
    m.Connection.close();

    EXPECT_EQ(testdb::scalar(m.file, "pragma journal_mode"), "wal");
    EXPECT_EQ(testdb::scalar(m.file, "select group_concat(Name, ',') from Transponders"
                                     " where Name in ('WAL', 'Dropped')"),
              "WAL");
}

TEST_F(EditTransaction, AProcessKilledWithUnsavedChangesLeavesTheFileAsLastCommitted) {
    m.Connection.close();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child: commit one change, then hold others unsaved until it is killed.
        char answer = 'F';
        try {
            close(ready[0]);
            testdb::MainData c(m.file);
            if (c.formCreate().empty()) {
                data::Query& q = c.Transponders;
                q.first();
                q.edit();
                q.fieldByName("Name").setText("Kaydedildi");
                q.post();
                c.Connection.commitTrans();
                c.Connection.beginTrans();
                q.next();
                q.edit();
                q.fieldByName("Name").setText("Kaydedilmedi");
                q.post();
                q.insert();
                q.fieldByName("SatID").setInteger(1);
                q.post();
                q.last();
                q.remove();
                answer = 'R';
            }
        } catch (...) {
        }
        (void)!write(ready[1], &answer, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(answer, 'R');
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(inFile("pragma integrity_check"), "ok");
    EXPECT_EQ(inFile("select Name from Transponders where SatID = 1 and ID = 1"), "Kaydedildi");
    EXPECT_EQ(inFile("select Name from Transponders where SatID = 1 and ID = 2"), "TRT Haber");
    EXPECT_EQ(inFile("select count(*) from Transponders"), "34");
    // And the file takes writes at once: the dead process held no lock.
    testdb::execOn(m.file, "UPDATE Transponders SET Name = 'Sonra' WHERE SatID = 1 AND ID = 2");
}

} // namespace
