#pragma once

// The inside of Connection, shared by the files of Connection (Connection.cpp, Journal.cpp) and
// of Query.

#include "data/Connection.h"
#include "data/Error.h"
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

// One change: posted and kept by the edit transaction, or written at once outside it. The
// journal keeps one change a row: a later change of the row replaces it where it stands, its
// values on top of the earlier ones (a delete replaces an update; a delete of a row inserted in
// the transaction takes the insert away), and still names the row by the values first read.
struct JournalEntry {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Update;
    std::string table;
    std::vector<std::string> columns; // the columns written (insert, update)
    std::vector<Value> values;
    RowRef row; // update, delete: the row; insert: its tag
    // An update that writes the table's INTEGER PRIMARY KEY, and so moves the row to another
    // rowid: the statement says where it went.
    bool movesRowid = false;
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

// Where the rows of changes landed during one replay: each insert's by its tag, and each row
// that an update gave another rowid (by writing its INTEGER PRIMARY KEY) by its old rowid.
struct Landed {
    TagRowids tags;
    std::unordered_map<std::int64_t, std::int64_t> moved;
};

// A pending change that can no longer be made: its row changed or deleted by another program
// since it was read (stale), or its values refused by the file as it is now (`reason`, the
// file's own words: a key another program took meanwhile, say).
struct StaleRow {
    // What became of the row, as the user is told: read again from the file; gone from it (the
    // query lets it go); or a new row of this transaction, never in the file, which goes too.
    enum class Fate { ReadAgain, Gone, New };
    std::string table;
    RowRef ref;
    std::string caption;
    JournalEntry::Kind kind = JournalEntry::Kind::Update;
    std::string reason; // empty: stale
    Fate fate = Fate::ReadAgain;
};

// The row of a dropped change read again for a query that shows that table: found, or gone
// from the file (a row inserted in this transaction is never in the file).
struct Reread {
    Query* query = nullptr;
    RowRef ref;
    bool found = false;
    std::vector<Value> values; // by the query's read columns
    std::vector<StoredCell> stored;
    // A row that the query no longer shows because of a delete that was dropped: it comes back.
    bool restore = false;
};

// The changes that can no longer be made: they leave the journal, and their rows are read again
// from the file, so that the queries show what the file holds.
struct Conflicts {
    std::vector<StaleRow> rows;
    std::vector<Reread> rereads;
    bool keptOthers = false; // the edit transaction still holds other changes
    int deletedOthers = -1;  // rows of the same delete that went (-1: not a delete of several)
    std::string ownRefusal;  // why the operation's own change was refused as well
    bool empty() const { return rows.empty(); }
};

// What a write brings back: the row as the database holds it afterwards (triggers included).
struct WrittenRow {
    RowRef ref;
    bool done = true;   // false: not every change was made (its row changed by another program)
    bool found = false; // false when the row could not be read back (a trigger removed it)
    std::vector<Value> values;
    std::vector<StoredCell> stored;
    Conflicts conflicts; // its own (when not done) and those of earlier changes met on the way
};

// What one replay met: the changes that found their rows changed by another program, and those
// that the file refused, by their places in what was replayed.
struct Replayed {
    Landed landed;
    std::vector<std::size_t> stale;
    std::vector<std::pair<std::size_t, Error>> refused;
    bool clean() const { return stale.empty() && refused.empty(); }
};

// A trial of changes: an SQLite transaction with changes replayed in it, and what the replay met.
struct Trial {
    TransactionGuard guard;
    Replayed replayed;
};

// The message that names the rows of `conflicts` for the user.
std::string conflictMessage(const Conflicts& conflicts, bool atCommit);
// A row named by nothing else: "the row with rowid N", or "a new row" while its insert waits.
std::string rowidCaption(const RowRef& ref);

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

    // Runs one change; an insert records its rowid under its tag, an update that moves its row
    // the new rowid (`landed`). False when an
    // update or delete finds its row no longer as it was read (nothing is changed then).
    bool apply(const JournalEntry& entry, Landed& landed);
    // Runs these changes in order inside the open SQLite transaction. One that finds its row
    // changed by another program is left out (`stale`); one that the file refuses (a constraint)
    // is left out with the file's reason (`refused`), and where that refusal ended the SQLite
    // transaction, it is begun again and the changes are run anew without it. Any other failure
    // throws.
    Replayed replay(const std::vector<const JournalEntry*>& plan);
    std::vector<const JournalEntry*> journalPlan() const;

    // Reads `columns` of one row; `integers` tells which to read as integers. `stored` gets the
    // cells that the values do not show as stored.
    bool readRow(const std::string& table, std::int64_t rowid,
                 const std::vector<std::string>& columns, const std::vector<bool>& integers,
                 std::vector<Value>& out, std::vector<StoredCell>* stored = nullptr);
    bool hasRow(const std::string& table, std::int64_t rowid);
    // Names the rows of these changes in `conflicts` (with the file's reason where it refused
    // one) and reads them again from the file as every program sees it, for every query that
    // shows their table. No SQLite transaction may be open: never read a row from a trial.
    void reread(const std::vector<std::pair<const JournalEntry*, std::string>>& entries,
                Conflicts& conflicts);
    // Shows the rows of `conflicts` as read again in the queries that have them, then throws
    // ConflictError naming them. `conflicts` is not empty.
    [[noreturn]] static void raiseConflicts(const Conflicts& conflicts, bool atCommit);

    // Writes a change: at once outside a transaction; inside it, tried on the database with the
    // journal and rolled back, then kept in the journal, where it replaces the pending change of
    // its row (see JournalEntry). Reads the row back for insert and update. Earlier changes that
    // the trial found stale or refused leave the journal (see Conflicts).
    WrittenRow write(JournalEntry entry, const std::vector<std::string>& readColumns,
                     const std::vector<bool>& readIntegers);
    // Deletes rows as one step: outside a transaction in one SQLite transaction; inside it, all
    // tried together with the journal (one replay) and rolled back, then all kept in the
    // journal. A row changed by another program stands alone: it is not deleted (named in the
    // conflicts), the others are. Any other refusal throws and deletes none.
    WrittenRow deleteRows(std::vector<JournalEntry> entries);
    // Inside the edit transaction: tries the journal with these changes put in, each where its
    // row's pending change stands (merged with it) or after the journal, and keeps them when the
    // file takes them. Kept changes found stale or no longer taken leave the journal, named in
    // the conflicts; a stale change of these is not kept (its row is read again); any other
    // refusal of these keeps none of them (thrown when nothing else went). `readColumns`: for one
    // change, the row read back.
    WrittenRow keep(std::vector<JournalEntry> changes, const std::vector<std::string>& readColumns,
                    const std::vector<bool>& readIntegers);

    std::int64_t resolve(const RowRef& ref, const TagRowids& tags) const;
    // The rowid of the row of a change once it is made.
    std::int64_t landedAt(const JournalEntry& entry, const Landed& landed) const;

    // Every trial writes and rolls back an SQLite journal file; making and deleting it each time
    // loads the file system, and the commit's flush then pays for all of it. While the edit
    // transaction holds changes the journal file is kept (truncated) instead, and removed again
    // once they are committed or dropped.
    bool keptJournalFile = false;
    void keepJournalFile();
    void removeJournalFile() noexcept;
    // Starts a trial: an SQLite transaction with these changes replayed in it, rolled back after.
    Trial beginTrial(const std::vector<const JournalEntry*>& plan);
    // Replays the journal in one SQLite transaction and commits it; where the rows of its
    // inserts landed. Changes that are stale or refused: nothing is committed, they leave the
    // journal, and ConflictError names them.
    Landed commitJournal();
};

} // namespace data
