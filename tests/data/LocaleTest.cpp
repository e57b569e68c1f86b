// The users' Turkish locale: names and declared types written in lower or mixed case open, edit
// and save as in any other locale (in it the C library's 'i' and 'I' are not each other's case).

#include "TestDatabase.h"

#include "data/Error.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using testdb::Locale;
using testdb::TempDir;

constexpr const char* kTurkishLocales[] = {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "tr_TR"};

constexpr const char* kLowerCase =
    "create table satalites (id smallint, name varchar(16));"
    "insert into satalites values (1, 'Türksat 4A'), (2, 'İletişim');"
    "create table transponders (satid smallint, id smallint, name varchar(12),"
    " frequency integer, polarisation varchar(3), symbolrate integer);"
    "create unique index bysatid on transponders (satid, id);"
    "create trigger newid after insert on transponders when new.id is null begin"
    " update transponders set id = (select coalesce(max(id), 0) + 1 from transponders"
    " where satid is new.satid) where rowid = new.rowid; end;"
    "insert into transponders values (1, 1, 'TRT 1', 11054, 'Ver', 30000),"
    " (2, 1, 'Işık', 11958, 'Hor', 27500);";

constexpr const char* kMixedCase =
    "CREATE TABLE Satalites (iD SmallInt, NaMe VarChar(16));"
    "INSERT INTO Satalites VALUES (1, 'Türksat 4A'), (2, 'İletişim');"
    "CREATE TABLE TRANSPONDERS (SATID smallINT, Id SMALLint, nAME nvarChar(12),"
    " FREQUENCY Integer, PolarIsation Char(3), SymbolRate mediumint);"
    "CREATE UNIQUE INDEX BySatId ON TRANSPONDERS (SATID, Id);"
    "CREATE TRIGGER NewId AFTER INSERT ON TRANSPONDERS WHEN NEW.Id IS NULL BEGIN"
    " UPDATE TRANSPONDERS SET Id = (SELECT coalesce(max(Id), 0) + 1 FROM TRANSPONDERS"
    " WHERE SATID IS NEW.SATID) WHERE rowid = NEW.rowid; END;"
    "INSERT INTO TRANSPONDERS VALUES (1, 1, 'TRT 1', 11054, 'Ver', 30000),"
    " (2, 1, 'Işık', 11958, 'Hor', 27500);";

TEST(TurkishLocale, AFileInLowerOrMixedCaseOpensEditsAndSaves) {
    int tried = 0;
    for (const char* locale : kTurkishLocales) {
        for (const char* schema : {kLowerCase, kMixedCase}) {
            SCOPED_TRACE(std::string(locale) + (schema == kLowerCase ? ", lower case" : ", mixed"));
            Locale turkish(locale);
            if (!turkish.set())
                continue;
            ++tried;
            // The case the old code tripped on: the locale really maps 'i' and 'I' its own way.
            ASSERT_NE(std::toupper('i'), 'I');

            TempDir dir;
            testdb::MainData m(dir.file("Valdorune.mdb"));
            testdb::makeFrom(m.file, schema);
            ASSERT_EQ(m.formCreate(), "");
            data::Query& t = m.Transponders;
            ASSERT_EQ(t.recordCount(), 2);
            EXPECT_EQ(t.fieldByName("ID").asInteger(), 1);
            EXPECT_EQ(t.fieldByName("id").asInteger(), 1); // fields by name, in any case
            EXPECT_EQ(t.fieldByName("SatName").asUtf8(), "Türksat 4A");

            t.edit();
            t.fieldByName("Name").setText("Değişti");
            t.fieldByName("Frequency").setInteger(12000);
            t.post();
            t.last();
            t.insert();
            t.fieldByName("SatID").setInteger(2);
            t.fieldByName("Name").setText("Yeni");
            t.post();
            EXPECT_EQ(t.fieldByName("ID").asInteger(), 2); // the file's trigger gave it
            t.last(); // "Işık": the new row went in before it
            t.remove();
            m.Connection.commitTrans();

            EXPECT_EQ(testdb::scalar(m.file, "select group_concat(satid || '/' || id || ' ' ||"
                                             " name || ' ' || coalesce(frequency, '-'), ', ')"
                                             " from (select * from transponders order by rowid)"),
                      "1/1 Değişti 12000, 2/2 Yeni -");
            EXPECT_EQ(testdb::scalar(m.file, "pragma integrity_check"), "ok");
        }
    }
    if (tried == 0)
        GTEST_SKIP() << "no Turkish locale here (the setup script generates tr_TR.UTF-8)";
}

// The declared types are read by ASCII case too: a lower-case 64-bit type is still refused by
// its name, and the connection string's key is found in any case.
TEST(TurkishLocale, DeclaredTypesAndTheConnectionStringKeepTheirMeaning) {
    for (const char* locale : kTurkishLocales) {
        SCOPED_TRACE(locale);
        Locale turkish(locale);
        if (!turkish.set())
            continue;
        TempDir dir;
        testdb::MainData m(dir.file("Valdorune.mdb"));
        testdb::makeFrom(m.file, "create table satalites (id int, name text);"
                                 "create table transponders (satid tinyint, id int2, name text,"
                                 " frequency bigint, polarisation varchar(3), symbolrate int);");
        EXPECT_EQ(m.formCreate(), "Transponders: Type mismatch for field 'Frequency', expecting: "
                                  "Integer actual: Largeint");
        m.Connection.close();

        data::Connection c;
        c.setConnectionString("provider=x; data source = " + m.file + " ;persist security info=no");
        EXPECT_NO_THROW(c.open());
        EXPECT_TRUE(c.connected());
    }
}

} // namespace
