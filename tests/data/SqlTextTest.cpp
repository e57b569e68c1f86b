// Reading a query's SQL text: which table its rows come from (so that a post writes there) and
// the rowid read in front; the kinds of declared column types.

#include "TestDatabase.h"

#include "data/SqlText.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlText, TheOneTableAQueryReadsAndItsRowidRewrite) {
    struct Case {
        const char* name;
        const char* sql;
        const char* table; // "" when the rows have no single table
        const char* rewritten;
    };
    const Case cases[] = {
        {"the transponders", "select * from Transponders order by SatID, ID", "Transponders",
         "select rowid, * from Transponders order by SatID, ID"},
        {"keywords in any case", "SELECT ID, Name FROM satalites", "satalites",
         "SELECT rowid, ID, Name FROM satalites"},
        {"a quoted name", "select * from \"Uydu \"\"X\"\"\"", "Uydu \"X\"",
         "select rowid, * from \"Uydu \"\"X\"\"\""},
        {"a bracketed name", "select * from [Uydu Listesi] where ID > 1", "Uydu Listesi",
         "select rowid, * from [Uydu Listesi] where ID > 1"},
        {"a name in backquotes", "select * from `Uydu ``Y```", "Uydu `Y`",
         "select rowid, * from `Uydu ``Y```"},
        {"a UTF-8 name", "select * from Uydular\xC4\xB1", "Uydular\xC4\xB1",
         "select rowid, * from Uydular\xC4\xB1"},
        {"FROM inside a string", "select 'from A' as x, * from B", "B",
         "select rowid, 'from A' as x, * from B"},
        {"a sub-select in the select list", "select (select max(ID) from A) as M, ID, Name from B",
         "B", "select rowid, (select max(ID) from A) as M, ID, Name from B"},
        {"a sub-select in the condition", "select * from B where ID in (select ID from A)", "B",
         "select rowid, * from B where ID in (select ID from A)"},
        {"DISTINCT", "select distinct Name from Satalites", "", ""},
        {"ALL", "select all Name from Satalites", "", ""},
        {"a join", "select * from Transponders join Satalites on SatID = Satalites.ID", "", ""},
        {"two tables", "select * from Transponders, Satalites", "", ""},
        {"a sub-select as its table", "select * from (select * from Satalites)", "", ""},
        {"no select", "pragma table_info(Satalites)", "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const data::RowidSql r = data::withRowid(k.sql);
        EXPECT_EQ(r.table, k.table);
        EXPECT_EQ(r.sql, k.rewritten);
    }
}

TEST(SqlText, DeclaredTypesAsTheFieldsSeeThem) {
    struct Case {
        const char* declared;
        const char* kind;
        bool integer, text;
    };
    const Case cases[] = {
        {"SMALLINT", "Smallint", true, false},
        {"tinyint", "Smallint", true, false},
        {"int", "Integer", true, false},
        {"MediumInt", "Integer", true, false},
        {"bigint", "Largeint", false, false},
        {"INT8", "Largeint", false, false},
        {"varchar(12)", "WideString", false, true},
        {"nchar(3)", "WideString", false, true},
        {"text", "WideString", false, true},
        {"clob", "WideMemo", false, false},
        {"longtext", "WideMemo", false, false},
        {"blob", "Blob", false, false},
        {"real", "Float", false, false},
        {"boolean", "Boolean", false, false},
        {"datetime", "DateTime", false, false},
        {"decimal(5,2)", "BCD", false, false},
        {"", "Variant", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.declared);
        const data::ColumnKind kind = data::columnKind(k.declared);
        EXPECT_STREQ(kind.name, k.kind);
        EXPECT_EQ(kind.integer, k.integer);
        EXPECT_EQ(kind.text, k.text);
    }
    EXPECT_STREQ(data::columnKind(nullptr).name, "Variant");
}

// With a sub-select in its select list, a post goes to the query's own table, never to the
// table of the sub-select.
TEST(SqlText, APostGoesToTheTableTheRowsComeFrom) {
    testdb::TempDir dir;
    const std::string file = dir.file("two.db");
    testdb::makeFrom(file, "CREATE TABLE A (ID SMALLINT, Name VARCHAR(16));"
                           "CREATE TABLE B (ID SMALLINT, Name VARCHAR(16));"
                           "INSERT INTO A VALUES (1, 'a1');"
                           "INSERT INTO B VALUES (1, 'b1');");
    data::Connection c;
    c.setConnectionString(testdb::connectionStringFor(file));
    data::Query q(c, "B", "select (select max(ID) from A) as M, ID, Name from B");
    q.addField("ID", data::FieldType::SmallInt);
    q.addField("Name", data::FieldType::WideString, 16);
    q.open();
    q.edit();
    q.fieldByName("Name").setText("changed");
    q.post();
    EXPECT_EQ(testdb::scalar(file, "select Name from A"), "a1");
    EXPECT_EQ(testdb::scalar(file, "select Name from B"), "changed");
}

} // namespace
