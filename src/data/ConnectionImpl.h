#pragma once

// The inside of Connection, shared by Connection.cpp and Query.cpp.

#include "data/Connection.h"
#include "data/Sqlite.h"
#include "data/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace data {

// Names a row of a table: by rowid once it is in the file, or by the tag of the journal entry
// that inserted it while that insert is not committed (its rowid is only known at the replay).
struct RowRef {
    std::int64_t rowid = 0;
    std::int64_t tag = 0;
};

// One posted change kept by the edit transaction.
struct JournalEntry {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Update;
    std::string table;
    std::vector<std::string> columns; // the columns written (insert, update)
    std::vector<Value> values;
    RowRef row; // update, delete: the row; insert: its tag
    // The statement that runs it, prepared at its first run and kept by the connection's
    // statement cache, which lives as long as the journal: the journal is replayed at every post.
    mutable sqlite3_stmt* statement = nullptr;
};

// Where each tag's row landed during one replay.
using TagRowids = std::unordered_map<std::int64_t, std::int64_t>;

// What a write brings back: the row as the database holds it afterwards (triggers included).
struct WrittenRow {
    RowRef ref;
    bool found = false; // false when the row could not be read back (a trigger removed it)
    std::vector<Value> values;
};

struct Connection::Impl {
    std::string connectionString;
    DatabasePtr db;
    int busyTimeoutMs = 5000;

    int level = 0;
    std::vector<JournalEntry> journal;
    std::int64_t nextTag = 1;

    std::vector<Query*> queries; // every query over this connection
    std::unordered_map<std::string, StatementPtr> statements;

    sqlite3_stmt* statement(const std::string& sql);

    // Runs one change; an insert records its rowid in `tags` under its tag.
    void apply(const JournalEntry& entry, TagRowids& tags);
    // Runs the whole journal, in order.
    TagRowids replay();
    // Reads `columns` of one row; `integers` tells which to read as integers.
    bool readRow(const std::string& table, std::int64_t rowid,
                 const std::vector<std::string>& columns, const std::vector<bool>& integers,
                 std::vector<Value>& out);

    // Writes a change: at once outside a transaction; inside it, tried on the database after the
    // journal and rolled back, then kept in the journal. Reads the row back for insert and update.
    WrittenRow write(JournalEntry entry, const std::vector<std::string>& readColumns,
                     const std::vector<bool>& readIntegers);
    // Deletes rows of `table` as one step: outside a transaction in one SQLite transaction;
    // inside it, all tried together after the journal (one replay) and rolled back, then all
    // kept in the journal. A refusal of any of them throws and leaves nothing of any.
    void deleteRows(const std::string& table, const std::vector<RowRef>& rows);

    std::int64_t resolve(const RowRef& ref, const TagRowids& tags) const;

    // Every trial writes and rolls back an SQLite journal file; making and deleting it each time
    // loads the file system, and the commit's flush then pays for all of it. While the edit
    // transaction holds changes the journal file is kept (truncated) instead, and removed again
    // once they are committed or dropped.
    bool keptJournalFile = false;
    void keepJournalFile();
    void removeJournalFile() noexcept;
    // Starts a trial: an SQLite transaction with the journal replayed in it, rolled back after.
    std::unique_ptr<TransactionGuard> beginTrial(TagRowids& tags);
};

} // namespace data
