// Reading a query's SQL text: which table its rows come from (so that a post writes there) and
// the rowid read in front; the kinds of declared column types.

#include "TestDatabase.h"

#include "data/Error.h"
#include "data/SqlText.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlText, TheOneTableAQueryReadsAndItsRowidRewrite) {
    struct Case {
        const char* name;
        const char* sql;
        const char* table; // "" when the rows have no single table
        // The expected SQL after the rowid is put in front; it is "" exactly when the table is "",
        // so a query without a single table gets no rewritten text.
        const char* rewritten;
    };
    // The table comes back unquoted. The doubled quotes in "Uydu ""X""" give Uydu "X", and
    // brackets and backquotes are stripped the same way. The rewritten SQL keeps the quoted
    // spelling.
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
        {"IS NOT DISTINCT FROM in the select list",
         "select ID is not distinct from A as D, * from B", "B",
         "select rowid, ID is not distinct from A as D, * from B"},
        // Comments are blanks, as SQLite reads them, and quotes hide them.
        {"FROM in a block comment", "select ID, Name /* from A */ from B", "B",
         "select rowid, ID, Name /* from A */ from B"},
        {"FROM in a line comment", "select ID, Name -- from A\nfrom B", "B",
         "select rowid, ID, Name -- from A\nfrom B"},
        {"a line comment ends with its line", "select ID -- x\n, Name from B", "B",
         "select rowid, ID -- x\n, Name from B"},
        {"comments between the words", "select/**/ID/* x */from/**/B", "B",
         "select rowid,/**/ID/* x */from/**/B"},
        {"a comment before the select", "/* from A */ select * from B", "B",
         "/* from A */ select rowid, * from B"},
        {"the star that opens a comment does not close it", "select ID /*/ from A */ from B", "B",
         "select rowid, ID /*/ from A */ from B"},
        {"an unclosed comment runs to the end", "select * from B /* from A", "B",
         "select rowid, * from B /* from A"},
        {"an unclosed comment hides the FROM", "select ID, Name /* from B", "", ""},
        {"DISTINCT in a comment", "select /* distinct */ Name from B", "B",
         "select rowid, /* distinct */ Name from B"},
        {"comment marks inside quotes", "select '--', \"/*\", * from B -- */ from A", "B",
         "select rowid, '--', \"/*\", * from B -- */ from A"},
        // A result row that stands for several rows of the table, or for none, has no rowid of
        // its own: the query is read-only.
        {"GROUP BY", "select Name from B group by Name", "", ""},
        {"GROUP BY in mixed case after a condition", "select * from B where ID > 1 Group By Name",
         "", ""},
        {"HAVING", "select Name from B group by Name having Name > 'a'", "", ""},
        {"an aggregate", "select count(*) from B", "", ""},
        {"max of one argument", "select max(ID), Name from B", "", ""},
        {"an aggregate inside an expression", "select coalesce(sum(ID), 0) + 1 as S from B", "",
         ""},
        {"an aggregate named in another case", "select Group_Concat(Name, ',') from B", "", ""},
        {"an aggregate's name quoted", "select \"count\"(*) from B", "", ""},
        {"a comment before the argument list", "select count /* all */ (*) from B", "", ""},
        {"an aggregate with a filter", "select sum(ID) filter (where ID > 1) from B", "", ""},
        {"a JSON aggregate", "select json_group_array(Name) from B", "", ""},
        {"max of two arguments is no aggregate", "select max(ID, 5) as M, * from B", "B",
         "select rowid, max(ID, 5) as M, * from B"},
        {"an aggregate over a window", "select *, count(*) over (partition by ID) as N from B", "B",
         "select rowid, *, count(*) over (partition by ID) as N from B"},
        {"an aggregate with a filter over a window",
         "select *, sum(ID) filter (where ID > 1) over win as S from B window win as ()", "B",
         "select rowid, *, sum(ID) filter (where ID > 1) over win as S from B window win as ()"},
        {"a column named like an aggregate", "select count, Name from B", "B",
         "select rowid, count, Name from B"},
        {"an aggregate and GROUP BY in a sub-select",
         "select * from B where ID in (select max(ID) from A group by Name)", "B",
         "select rowid, * from B where ID in (select max(ID) from A group by Name)"},
        {"GROUP BY in a comment", "select Name from B -- group by Name", "B",
         "select rowid, Name from B -- group by Name"},
        // Rows of a second select, a function or another schema are not rows of the table named.
        {"UNION", "select ID, Name from A union all select ID, Name from B", "", ""},
        {"EXCEPT", "select ID from A except select ID from B", "", ""},
        {"a table-valued function", "select * from json_each('[1, 2]')", "", ""},
        {"a table in a named schema", "select * from main.B", "", ""},
    };
    // SCOPED_TRACE adds the case's name to every failure in the loop body, so a failing case can
    // be found among the many that share these two checks.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both fields of the RowidSql result are compared exactly, so a rewrite that moves even a
        // blank or drops a comment fails.
        const data::RowidSql r = data::withRowid(k.sql);
        EXPECT_EQ(r.table, k.table);
        EXPECT_EQ(r.sql, k.rewritten);
    }
}

// data::columnKind maps a declared column type to a kind name and two flags. The spelling is
// matched in any case, and an argument list such as "(12)" does not change the kind.
TEST(SqlText, DeclaredTypesAsTheFieldsSeeThem) {
    struct Case {
        const char* declared;
        const char* kind;
        // Only the smallint and integer kinds set integer; "bigint" and "INT8" give Largeint with
        // integer false. Only the WideString kinds set text; clob and longtext give WideMemo with
        // text false.
        bool integer, text;
    };
    // A declared type with no match, such as "", falls to Variant with both flags false.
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
    // A null declared type is taken like an empty one and gives Variant.
    EXPECT_STREQ(data::columnKind(nullptr).name, "Variant");
}

// A post goes to the table whose rows the query reads, never to a table that only a sub-select or
// a comment names; a query whose rows stand for groups of rows refuses it and writes nothing.
TEST(SqlText, APostGoesToTheTableTheRowsComeFromOrNowhere) {
    // Each case pairs a query over B with the error text post must give and with B's names
    // afterwards.
    struct Case {
        const char* name;
        const char* sql;
        const char* failure; // "" when the post is taken
        const char* inB;     // B's names afterwards, by ID
    };
    // The error text for a query whose rows stand for groups of rows. It begins with "B", which is
    // both the name given to the Query below and the table.
    constexpr const char* kReadOnly = "B: Cannot modify a read-only dataset";
    const Case cases[] = {
        {"a sub-select in the select list", "select (select max(ID) from A) as M, ID, Name from B",
         "", "changed,b2"},
        {"FROM in a block comment", "select ID, Name /* from A */ from B", "", "changed,b2"},
        {"FROM in a line comment", "select ID, Name -- from A\nfrom B", "", "changed,b2"},
        {"GROUP BY", "select Name from B group by Name", kReadOnly, "b1,b2"},
        {"an aggregate", "select max(ID) as Top, Name from B", kReadOnly, "b1,b2"},
        {"HAVING", "select Name from B group by Name having count(*) > 0", kReadOnly, "b1,b2"},
    };
    // Each case builds its own file in a fresh temporary directory, so a write left by one case
    // cannot show in the next case's check of B.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        testdb::TempDir dir;
        const std::string file = dir.file("two.db");
        // A holds one row and B holds two. A post that went to A instead of B would change "a1",
        // which the check below watches.
        testdb::makeFrom(file, "CREATE TABLE A (ID SMALLINT, Name VARCHAR(16));"
                               "CREATE TABLE B (ID SMALLINT, Name VARCHAR(16));"
                               "INSERT INTO A VALUES (1, 'a1');"
                               "INSERT INTO B VALUES (1, 'b1'), (2, 'b2');");
        data::Connection c;
        c.setConnectionString(testdb::connectionStringFor(file));
        // The query is named "B" and reads the case's SQL. Its table, and so where a post goes,
        // comes from reading that SQL.
        data::Query q(c, "B", k.sql);
        // Name is declared as a WideString of 16 before open, matching B's VARCHAR(16) column.
        q.addField("Name", data::FieldType::WideString, 16);
        q.open();
        // Edit works on the current row after open. The expected "changed,b2" shows that this is
        // B's row with ID 1.
        q.edit();
        q.fieldByName("Name").setText("changed");
        std::string failure;
        // The post's failure is caught as data::Error and kept as text. It stays "" when the post
        // is taken.
        try {
            q.post();
        } catch (const data::Error& e) {
            failure = e.what();
        }
        // For the three read-only cases the message must be kReadOnly, and B must keep "b1,b2", so
        // a refused post writes nothing.
        EXPECT_EQ(failure, k.failure);
        // A must still read "a1" in every case: a table named only by a sub-select or a comment
        // never receives the write.
        EXPECT_EQ(testdb::scalar(file, "select group_concat(Name) from A"), "a1");
        // Ordering by ID makes group_concat list B's names in a fixed order, so a taken post on
        // row 1 reads "changed,b2".
        EXPECT_EQ(testdb::scalar(file, "select group_concat(Name) from (select Name from B"
                                       " order by ID)"),
                  k.inB);
    }
}

} // namespace

// Whether a change of a column can move a row in the query's order: the names of the query's own
// ORDER BY (not a sub-select's, not a comment's); a column given by number may be any.
TEST(SqlText, TheColumnsTheQueryIsOrderedBy) {
    // Each case gives a query and two lists of column names, checked against data::orderBy's
    // mayName.
    struct Case {
        const char* sql;
        // Columns the query's own ORDER BY may name, so a change to them can move a row; stays
        // lists columns whose change cannot.
        std::vector<const char*> moves; // columns whose change can move a row
        std::vector<const char*> stays;
    };
    // Names match in any case, as "satid" shows. A name inside a function such as lower(Name)
    // counts. An ORDER BY inside a sub-select or a comment does not. "order by 2" can name any
    // column, so ID and Name both move.
    const Case cases[] = {
        {"select * from Transponders order by SatID, ID", {"SatID", "satid", "ID"}, {"Name"}},
        {"select * from T order by \"Sat ID\" desc, lower(Name)", {"Sat ID", "Name"}, {"ID"}},
        {"select * from T", {}, {"ID", "Name"}},
        {"select *, (select x from U order by Name) from T order by ID", {"ID"}, {"Name"}},
        {"select * from T order by ID -- , Name", {"ID"}, {"Name"}},
        {"select * from T order by 2 limit 5", {"ID", "Name"}, {}},
    };
    // data::orderBy reads the SQL once, and the result answers mayName for any column.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const data::OrderBy order = data::orderBy(k.sql);
        // Streaming the column into the failure message names which of the case's columns failed.
        for (const char* column : k.moves)
            EXPECT_TRUE(order.mayName(column)) << column;
        for (const char* column : k.stays)
            EXPECT_FALSE(order.mayName(column)) << column;
    }
}
