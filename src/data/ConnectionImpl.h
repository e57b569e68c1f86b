#pragma once

// The inside of Connection, shared by the files of Connection (Connection.cpp, Journal.cpp) and
// of Query.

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

// One change: posted and kept by the edit transaction, or written at once outside it.
struct JournalEntry {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Update;
    std::string table;
    std::vector<std::string> columns; // the columns written (insert, update)
    std::vector<Value> values;
    RowRef row; // update, delete: the row; insert: its tag
    // Update and delete of a row read from the file: every column the query read and the values
    // that the file held there. No lock is held between the read and the write, so the row must
    // still hold them: otherwise another program changed or deleted it meanwhile.
    std::vector<std::string> readColumns;
    std::vector<StoredValue> asRead;
    // The query that made it, which names the row to the user if it goes stale (cleared when
    // that query goes).
    const Query* origin = nullptr;
    // The statement that runs it, prepared at its first run and kept by the connection's
    // statement cache, which lives as long as the journal: the journal is replayed at every post.
    mutable sqlite3_stmt* statement = nullptr;
};

// Where each tag's row landed during one replay.
using TagRowids = std::unordered_map<std::int64_t, std::int64_t>;

// A row that another program changed or deleted since it was read.
struct StaleRow {
    std::string table;
    std::int64_t rowid = 0;
    std::string caption;
};

// A stale row read again for a query that shows it: found, or gone from the file.
struct Reread {
    Query* query = nullptr;
    std::int64_t rowid = 0;
    bool found = false;
    std::vector<Value> values; // by the query's read columns
    std::vector<StoredCell> stored;
    // A row that the query no longer shows because of a delete that was dropped: it comes back
    // after the row with rowid `after` (0: first).
    bool restore = false;
    std::int64_t after = 0;
};

// The changes that met rows changed by another program: they are not made, and their rows are
// read again, so that the queries show what the file holds.
struct Conflicts {
    std::vector<StaleRow> rows;
    std::vector<Reread> rereads;
    bool keptOthers = false; // the edit transaction still holds other changes
    bool empty() const { return rows.empty(); }
};

// What a write brings back: the row as the database holds it afterwards (triggers included).
struct WrittenRow {
    RowRef ref;
    bool done = true;   // false: the change met its row changed by another program, not made
    bool found = false; // false when the row could not be read back (a trigger removed it)
    std::vector<Value> values;
    std::vector<StoredCell> stored;
    Conflicts conflicts; // its own (when not done) and those of earlier changes met on the way
};

// A trial of changes: an SQLite transaction with the journal replayed in it, and where the
// journal's inserts landed.
struct Trial {
    TransactionGuard guard;
    TagRowids tags;
};

// The message that names the rows of `conflicts` for the user.
std::string conflictMessage(const Conflicts& conflicts, bool atCommit);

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

    // Runs one change; an insert records its rowid in `tags` under its tag. False when an
    // update or delete finds its row no longer as it was read (nothing is changed then).
    bool apply(const JournalEntry& entry, TagRowids& tags);
    // Runs the whole journal, in order. A change that finds its row changed by another program
    // is left out and its place added to `stale`.
    TagRowids replay(std::vector<std::size_t>* stale = nullptr);
    // Reads `columns` of one row; `integers` tells which to read as integers. `stored` gets the
    // cells that the values do not show as stored.
    bool readRow(const std::string& table, std::int64_t rowid,
                 const std::vector<std::string>& columns, const std::vector<bool>& integers,
                 std::vector<Value>& out, std::vector<StoredCell>* stored = nullptr);
    // Adds the rows of these changes to `conflicts`, read again for every query that shows
    // them, as the database holds them now (inside the SQLite transaction that met them).
    void reread(const std::vector<const JournalEntry*>& entries, Conflicts& conflicts);
    // Shows the rows of `conflicts` as read again in the queries that have them, then throws
    // ConflictError naming them. `conflicts` is not empty.
    [[noreturn]] static void raiseConflicts(const Conflicts& conflicts, bool atCommit);
    // Takes the changes at these places (ascending) out of the journal.
    void dropFromJournal(const std::vector<std::size_t>& places);

    // Writes a change: at once outside a transaction; inside it, tried on the database after the
    // journal and rolled back, then kept in the journal. Reads the row back for insert and update.
    // Stale earlier changes met by the trial are taken out of the journal (see Conflicts).
    WrittenRow write(JournalEntry entry, const std::vector<std::string>& readColumns,
                     const std::vector<bool>& readIntegers);
    // Deletes rows as one step: outside a transaction in one SQLite transaction; inside it, all
    // tried together after the journal (one replay) and rolled back, then all kept in the
    // journal. A refusal of any of them throws and leaves nothing of any; so does a row changed
    // by another program (then not done, with the conflicts).
    WrittenRow deleteRows(std::vector<JournalEntry> entries);

    std::int64_t resolve(const RowRef& ref, const TagRowids& tags) const;

    // Every trial writes and rolls back an SQLite journal file; making and deleting it each time
    // loads the file system, and the commit's flush then pays for all of it. While the edit
    // transaction holds changes the journal file is kept (truncated) instead, and removed again
    // once they are committed or dropped.
    bool keptJournalFile = false;
    void keepJournalFile();
    void removeJournalFile() noexcept;
    // Starts a trial: an SQLite transaction with the journal replayed in it, rolled back after.
    Trial beginTrial(std::vector<std::size_t>* stale = nullptr);
    // Replays the journal in one SQLite transaction and commits it; where the rows of its
    // inserts landed. Stale changes: nothing is committed, and ConflictError names them.
    TagRowids commitJournal();
};

} // namespace data
