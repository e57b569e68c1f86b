#pragma once

// RAII handles and small helpers over the sqlite3 C API, for this layer's own use.

#include "data/Value.h"

#include <sqlite3.h>

#include <memory>
#include <string>

namespace data {

struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Throws data::Error with SQLite's message for the last failure on db.
[[noreturn]] void throwSqlite(sqlite3* db, int rc);

// Runs SQL without results; throws with SQLite's message.
void exec(sqlite3* db, const char* sql);

StatementPtr prepare(sqlite3* db, const std::string& sql);

// Resets and unbinds a statement when the scope ends, so that no statement keeps a read lock
// between two operations.
class StatementReset {
public:
    explicit StatementReset(sqlite3_stmt* s) : s_(s) {}
    ~StatementReset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    sqlite3_stmt* s_;
};

void bindValue(sqlite3* db, sqlite3_stmt* s, int index, const Value& v);

// Reads a column as integer (wantInteger) or text; NULL as NULL.
Value columnValue(sqlite3_stmt* s, int col, bool wantInteger);

// An SQLite transaction that rolls back unless committed.
class TransactionGuard {
public:
    explicit TransactionGuard(sqlite3* db); // BEGIN IMMEDIATE
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;

    void commit();
    void rollback();

private:
    sqlite3* db_;
    bool open_ = true;
};

// "name" quoted as an SQL identifier.
std::string quoteIdentifier(const std::string& name);

} // namespace data
