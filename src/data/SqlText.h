#pragma once

// Reading the SQL text of a query: its words, the one table it reads, and the declared types of
// its result columns.

#include "data/Field.h"

#include <string>
#include <vector>

namespace data {

// How a result column's declared type is seen by the fields. Names as the type-mismatch
// message gives them. SQLite's own affinity rules decide the order of the tests.
struct ColumnKind {
    const char* name;
    bool integer; // suits the integer fields: integers of up to 32 bits
    bool text;    // suits the text fields: short text, not memo
};
ColumnKind columnKind(const char* declared);
bool suits(FieldType field, const ColumnKind& column);

// Words of an SQL text outside quotes, with their positions: names (a quoted one whole, with its
// quotes), numbers, and every other character but blanks on its own. Comments ("--" to the end
// of the line, "/* */", an unclosed one to the end of the text) count as blanks, as in SQLite.
struct Word {
    std::string text;
    std::size_t at;
};
std::vector<Word> words(const std::string& sql);

// A name without its quotes ("a""b" gives a"b; `x` and [x] give x).
std::string unquote(const std::string& identifier);

// The table that a plain "select ... from <table> ..." reads, and the SQL rewritten to read
// each row's rowid in front of the other columns. Empty strings when a result row need not be
// one row of that table: DISTINCT, a join, several tables, a sub-select or a table-valued
// function as its table, a table of another schema, a compound select, GROUP BY, HAVING, or a
// call of one of SQLite's built-in aggregates outside a sub-select (not over a window, and not
// min or max of several arguments, which are plain functions). Such a query is read-only.
struct RowidSql {
    std::string table;
    std::string sql;
};
RowidSql withRowid(const std::string& sql);

// The names in the outer ORDER BY of a query: whether a change of a column can move a row.
// When every term is a plain column name (with COLLATE, ASC or DESC, NULLS FIRST or LAST at the
// most), `terms` gives them, so that rows can be ordered by the values they show.
struct OrderBy {
    bool byNumber = false; // a column given by its number: any column may
    std::vector<std::string> names;
    bool mayName(const std::string& column) const;

    struct Term {
        std::string column;
        std::string collation; // empty: the column's own
        bool descending = false;
        int nulls = 0; // 0: as SQLite orders them (first ascending); 1: first; 2: last
    };
    bool plain = false;
    std::vector<Term> terms;
};
OrderBy orderBy(const std::string& sql);

} // namespace data
