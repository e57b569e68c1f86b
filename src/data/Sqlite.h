#pragma once

// RAII handles and small helpers over the sqlite3 C API, for this layer's own use.

#include "data/Value.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace data {

struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens an existing database file read-write (never creates one); throws data::Error with
// SQLite's message.
DatabasePtr openDatabase(const std::string& path);

// Throws data::Error with SQLite's message for the last failure on db.
[[noreturn]] void throwSqlite(sqlite3* db, int rc);

// Runs SQL without results; throws with SQLite's message.
void exec(sqlite3* db, const char* sql);

StatementPtr prepare(sqlite3* db, const std::string& sql);

// A cell as the file stores it, with its storage class. A write finds its row by these, so that
// a value the fields convert (a real or a text in an integer column, a blob in a text column)
// still matches itself.
class StoredValue {
public:
    StoredValue() = default;               // NULL
    static StoredValue of(const Value& v); // NULL, INTEGER or TEXT, as the value is
    // Read before anything converts the column.
    static StoredValue fromColumn(sqlite3_stmt* s, int col);
    void bind(sqlite3* db, sqlite3_stmt* s, int index) const; // in place: see Statement
    bool operator==(const StoredValue&) const = default;
    // The value as a field of the kind shows it, the same as columnValue gives when reading it:
    // by an integer field a real as its integer (see columnValue), by a text field an integer or
    // a real as SQLite writes it; a text or a blob as text by either.
    Value shown(bool integer) const;

private:
    int type_ = SQLITE_NULL;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string bytes_; // TEXT (UTF-8), BLOB, or a REAL's text as SQLite writes it
};

// A cell that its field value does not show as the file stores it, kept as read. `column`: its
// place among the columns read.
struct StoredCell {
    std::size_t column = 0;
    StoredValue value;
};

// Reads a column as integer (wantInteger) or text; NULL as NULL. A real read as an integer is its
// whole part, or beyond the 64-bit range the nearest 64-bit integer. A cell that this value does
// not show as stored (a real, a blob, an integer read as text) is also added to `stored`.
Value columnValue(sqlite3_stmt* s, int col, bool wantInteger, std::size_t column,
                  std::vector<StoredCell>& stored);

// One use of a prepared statement (owned elsewhere, a cache for instance): binds, steps and
// checks in one place, and resets and unbinds the statement when the use ends, so that no
// statement keeps a read lock between two operations. Failures throw with SQLite's message.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return s_; }
    // Texts are bound in place (not copied): a bound value must outlive this use.
    void bind(int index, const Value& v);
    void bind(int index, std::int64_t v);
    void bind(int index, const StoredValue& v);
    bool step(); // true: a row is there; false: done

private:
    sqlite3* db_;
    sqlite3_stmt* s_;
};

// An SQLite transaction that rolls back unless committed.
class TransactionGuard {
public:
    explicit TransactionGuard(sqlite3* db); // BEGIN IMMEDIATE
    ~TransactionGuard();
    TransactionGuard(TransactionGuard&& other) noexcept;
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;
    TransactionGuard& operator=(TransactionGuard&&) = delete;

    void commit();
    void rollback();

private:
    sqlite3* db_;
    bool open_ = true;
};

// "name" quoted as an SQL identifier.
std::string quoteIdentifier(const std::string& name);

} // namespace data
