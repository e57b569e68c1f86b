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
// quotes), numbers, and every other character but blanks on its own.
struct Word {
    std::string text;
    std::size_t at;
};
std::vector<Word> words(const std::string& sql);

// A name without its quotes ("a""b" gives a"b; `x` and [x] give x).
std::string unquote(const std::string& identifier);

// The table that a plain "select ... from <table> ..." reads, and the SQL rewritten to read
// each row's rowid in front of the other columns. Empty strings when the SQL is of another form
// (DISTINCT, a join, several tables, a sub-select as its table).
struct RowidSql {
    std::string table;
    std::string sql;
};
RowidSql withRowid(const std::string& sql);

// The names in the outer ORDER BY of a query: whether a change of a column can move a row.
struct OrderBy {
    bool byNumber = false; // a column given by its number: any column may
    std::vector<std::string> names;
    bool mayName(const std::string& column) const;
};
OrderBy orderBy(const std::string& sql);

} // namespace data
