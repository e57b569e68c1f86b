// Making a database file from the schema and the sample rows.

#include "TestDatabase.h"

#include "data/DatabaseScript.h"
#include "data/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using testdb::TempDir;

TEST(DatabaseScript, TheSampleHasSatellitesAndTranspondersNumberedByTheTrigger) {
    TempDir dir;
    const std::string file = dir.file("Valdorune.mdb");
    testdb::makeSample(file);
    // Six satellites and 34 transponders. The last-rowid case in the conflict tests relies on the
    // 34.
    EXPECT_EQ(testdb::scalar(file, "select count(*) from Satalites"), "6");
    EXPECT_EQ(testdb::scalar(file, "select count(*) from Transponders"), "34");
    EXPECT_EQ(testdb::scalar(file, "select count(*) from Satalites where length(Name) > 16"), "0");
    // Each satellite's transponders are numbered 1..n.
    EXPECT_EQ(testdb::scalar(file, "select count(*) from (select SatID from Transponders"
                                   " group by SatID having min(ID) <> 1 or max(ID) <> count(*))"),
              "0");
    EXPECT_EQ(testdb::scalar(file, "select count(*) from Transponders where Frequency not between"
                                   " 10000 and 13000 or Symbolrate not between 1000 and 45000"
                                   " or Polarisation not in ('Ver', 'Hor') or length(Name) > 10"),
              "0");
}

// From the numbers asserted: a new satellite gets 7 after the six, and satellite 2 had six
// transponders. Satellite 7 numbers 1 and 2, then takes an explicit 10, and the next row gets 11,
// one more than the largest ID rather than the first gap.
TEST(DatabaseScript, TheTriggersGiveTheNextFreeId) {
    TempDir dir;
    const std::string file = dir.file("Valdorune.mdb");
    testdb::makeSample(file);
    testdb::execOn(file,
                   "INSERT INTO Satalites (Name) VALUES ('Yeni');"
                   "INSERT INTO Transponders (SatID, Name) VALUES (2, 'a'), (7, 'b'), (7, 'c');"
                   "INSERT INTO Transponders (SatID, ID, Name) VALUES (7, 10, 'd');"
                   "INSERT INTO Transponders (SatID, Name) VALUES (7, 'e');");
    EXPECT_EQ(testdb::scalar(file, "select ID from Satalites where Name = 'Yeni'"), "7");
    EXPECT_EQ(testdb::scalar(file,
                             "select group_concat(SatID || ':' || ID, ',') from"
                             " (select * from Transponders where Name in ('a','b','c','d','e')"
                             " order by Name)"),
              "2:7,7:1,7:2,7:10,7:11");
}

TEST(DatabaseScript, NeverTouchesAFileThatIsThere) {
    TempDir dir;
    const std::string file = dir.file("Valdorune.mdb");
    { std::ofstream(file) << "mine"; }
    try {
        testdb::makeSample(file);
        ADD_FAILURE() << "made over an existing file";
    } catch (const data::Error& e) {
        // The system's own text, in the locale's language ("Dosya var" in Turkish).
        EXPECT_EQ(std::string(e.what()), file + ": " + std::strerror(EEXIST));
    }
    // Reads the first word; "mine" shows the file was left as it was.
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "mine");
}

TEST(DatabaseScript, AFailingScriptLeavesNoHalfMadeFile) {
    TempDir dir;
    const std::string file = dir.file("Valdorune.mdb");
    const std::string bad = dir.file("bad.sql");
    { std::ofstream(bad) << "CREATE TABLE Fine (A INTEGER);\nINSERT INTO Missing VALUES (1);\n"; }
    struct Case {
        std::vector<std::string> scripts;
        std::string message;
    };
    const Case cases[] = {
        {{testdb::schemaFile(), bad}, bad + ": no such table: Missing"},
        {{testdb::schemaFile(), dir.file("none.sql")}, dir.file("none.sql") + ": cannot be read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        try {
            data::createDatabase(file, k.scripts);
            ADD_FAILURE() << "no failure";
        } catch (const data::Error& e) {
            EXPECT_EQ(std::string(e.what()), k.message);
        }
        // No file remains after either failure, whether a script fails partway or cannot be read.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

} // namespace
