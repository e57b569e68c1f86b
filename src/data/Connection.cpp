#include "data/Connection.h"

#include "data/ConnectionImpl.h"
#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"

#include <algorithm>

namespace data {
namespace {

std::string trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isAsciiSpace(s[b]))
        ++b;
    while (e > b && isAsciiSpace(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// The value of "Data Source" in "key=value;key=value"; a value may be quoted with " or '.
std::string dataSource(const std::string& connectionString) {
    std::size_t i = 0;
    const std::size_t n = connectionString.size();
    while (i < n) {
        const std::size_t eq = connectionString.find('=', i);
        if (eq == std::string::npos)
            break;
        const std::string key = trim(std::string_view(connectionString).substr(i, eq - i));
        std::size_t j = eq + 1;
        while (j < n && isAsciiSpace(connectionString[j]))
            ++j;
        std::string value;
        if (j < n && (connectionString[j] == '"' || connectionString[j] == '\'')) {
            const char quote = connectionString[j];
            const std::size_t close = connectionString.find(quote, j + 1);
            value = connectionString.substr(j + 1, close == std::string::npos ? std::string::npos
                                                                              : close - j - 1);
            j = close == std::string::npos ? n : close + 1;
            const std::size_t semi = connectionString.find(';', j);
            i = semi == std::string::npos ? n : semi + 1;
        } else {
            const std::size_t semi = connectionString.find(';', j);
            value = trim(std::string_view(connectionString)
                             .substr(j, semi == std::string::npos ? std::string::npos : semi - j));
            i = semi == std::string::npos ? n : semi + 1;
        }
        if (sameName(key, "Data Source"))
            return value;
    }
    return {};
}

std::string joinColumns(const std::vector<std::string>& columns, const char* suffix) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i)
            out += ", ";
        out += quoteIdentifier(columns[i]);
        out += suffix;
    }
    return out;
}

} // namespace

// --- Impl ------------------------------------------------------------------------------------

sqlite3_stmt* Connection::Impl::statement(const std::string& sql) {
    auto it = statements.find(sql);
    if (it == statements.end())
        it = statements.emplace(sql, prepare(db.get(), sql)).first;
    return it->second.get();
}

std::int64_t Connection::Impl::resolve(const RowRef& ref, const TagRowids& tags) const {
    if (ref.tag == 0)
        return ref.rowid;
    const auto it = tags.find(ref.tag);
    if (it == tags.end())
        throw Error("The row was inserted in a transaction that is no longer open");
    return it->second;
}

namespace {

// An update or delete of a row from the file also names the values it was read with: NULL-safe,
// and by the bytes (a column's own collation could take a changed text for the same).
std::string rowCondition(const JournalEntry& entry) {
    std::string sql = " WHERE rowid = ?";
    for (const std::string& column : entry.readColumns)
        sql += " AND " + quoteIdentifier(column) + " IS ? COLLATE BINARY";
    return sql;
}

std::string statementText(const JournalEntry& entry) {
    const std::string table = quoteIdentifier(entry.table);
    switch (entry.kind) {
    case JournalEntry::Kind::Insert: {
        if (entry.columns.empty())
            return "INSERT INTO " + table + " DEFAULT VALUES";
        std::string sql =
            "INSERT INTO " + table + " (" + joinColumns(entry.columns, "") + ") VALUES (?";
        for (std::size_t i = 1; i < entry.columns.size(); ++i)
            sql += ", ?";
        return sql + ")";
    }
    case JournalEntry::Kind::Update:
        return "UPDATE " + table + " SET " + joinColumns(entry.columns, " = ?") +
               rowCondition(entry);
    case JournalEntry::Kind::Delete:
        break;
    }
    return "DELETE FROM " + table + rowCondition(entry);
}

std::vector<const JournalEntry*> entriesAt(const std::vector<JournalEntry>& journal,
                                           const std::vector<std::size_t>& places) {
    std::vector<const JournalEntry*> out;
    out.reserve(places.size());
    for (const std::size_t i : places)
        out.push_back(&journal[i]);
    return out;
}

} // namespace

bool Connection::Impl::apply(const JournalEntry& entry, TagRowids& tags) {
    sqlite3* h = db.get();
    if (entry.kind == JournalEntry::Kind::Update && entry.columns.empty())
        return true;
    if (!entry.statement)
        entry.statement = statement(statementText(entry));
    sqlite3_stmt* s = entry.statement;
    StatementReset reset(s);
    int index = 1;
    for (const Value& v : entry.values)
        bindValue(h, s, index++, v);
    if (entry.kind != JournalEntry::Kind::Insert) {
        const int rc = sqlite3_bind_int64(s, index++, resolve(entry.row, tags));
        if (rc != SQLITE_OK)
            throwSqlite(h, rc);
        for (const StoredValue& v : entry.asRead)
            v.bind(h, s, index++);
    }
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE)
        throwSqlite(h, rc);

    if (entry.kind == JournalEntry::Kind::Insert) {
        tags[entry.row.tag] = sqlite3_last_insert_rowid(h);
        return true;
    }
    if (sqlite3_changes(h) > 0)
        return true;
    // A row from the file that no longer holds what was read: another program's doing.
    if (entry.row.tag == 0)
        return false;
    // A row inserted in this transaction is no other program's: only the file's own triggers
    // can have taken it away.
    throw Error(std::string("The row to be ") +
                (entry.kind == JournalEntry::Kind::Update ? "updated" : "deleted") +
                " is no longer in the table " + entry.table);
}

TagRowids Connection::Impl::replay(std::vector<std::size_t>* stale) {
    TagRowids tags;
    for (std::size_t i = 0; i < journal.size(); ++i)
        if (!apply(journal[i], tags) && stale)
            stale->push_back(i);
    return tags;
}

bool Connection::Impl::readRow(const std::string& table, std::int64_t rowid,
                               const std::vector<std::string>& columns,
                               const std::vector<bool>& integers, std::vector<Value>& out,
                               std::vector<StoredCell>* stored) {
    if (columns.empty())
        return false;
    sqlite3* h = db.get();
    sqlite3_stmt* s = statement("SELECT " + joinColumns(columns, "") + " FROM " +
                                quoteIdentifier(table) + " WHERE rowid = ?");
    StatementReset reset(s);
    const int bound = sqlite3_bind_int64(s, 1, rowid);
    if (bound != SQLITE_OK)
        throwSqlite(h, bound);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        throwSqlite(h, rc);
    out.clear();
    std::vector<StoredCell> cells;
    for (std::size_t i = 0; i < columns.size(); ++i)
        out.push_back(columnValue(s, static_cast<int>(i), integers[i], i, cells));
    if (stored)
        *stored = std::move(cells);
    return true;
}

void Connection::Impl::reread(const std::vector<const JournalEntry*>& entries,
                              Conflicts& conflicts) {
    for (const JournalEntry* entry : entries) {
        const std::int64_t rowid = entry->row.rowid;
        const bool known =
            std::any_of(conflicts.rows.begin(), conflicts.rows.end(), [&](const StaleRow& r) {
                return r.rowid == rowid && sameName(r.table, entry->table);
            });
        if (known)
            continue;
        conflicts.rows.push_back({entry->table, rowid, entry->caption});
        for (Query* q : queries) {
            const Query::Impl& qd = *q->d;
            if (!qd.open || !qd.hasRowid || !sameName(qd.table, entry->table))
                continue;
            Reread r;
            r.query = q;
            r.rowid = rowid;
            // A row the query no longer shows: its delete is the stale change.
            r.restore = qd.rowOfRowid(rowid) < 0;
            if (r.restore && entry->kind != JournalEntry::Kind::Delete)
                continue;
            r.found =
                readRow(qd.table, rowid, qd.boundColumns, qd.boundIntegers, r.values, &r.stored);
            if (r.restore && r.found)
                r.after = qd.rowBefore(db.get(), rowid);
            conflicts.rereads.push_back(std::move(r));
        }
    }
}

void Connection::Impl::raiseConflicts(const Conflicts& conflicts, bool atCommit) {
    for (const Reread& reread : conflicts.rereads)
        reread.query->d->applyReread(reread);
    throw ConflictError(conflictMessage(conflicts, atCommit));
}

void Connection::Impl::dropFromJournal(const std::vector<std::size_t>& places) {
    if (places.empty())
        return;
    std::size_t kept = 0;
    auto next = places.begin();
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (next != places.end() && *next == i) {
            ++next;
            continue;
        }
        if (kept != i)
            journal[kept] = std::move(journal[i]);
        ++kept;
    }
    journal.erase(journal.begin() + static_cast<std::ptrdiff_t>(kept), journal.end());
}

WrittenRow Connection::Impl::write(JournalEntry entry, const std::vector<std::string>& readColumns,
                                   const std::vector<bool>& readIntegers) {
    if (entry.kind == JournalEntry::Kind::Insert)
        entry.row = RowRef{0, nextTag++};
    WrittenRow result;

    if (level == 0) {
        TagRowids tags;
        if (!apply(entry, tags)) {
            result.done = false;
            reread({&entry}, result.conflicts);
            return result;
        }
        result.ref = RowRef{resolve(entry.row, tags), 0};
        if (entry.kind != JournalEntry::Kind::Delete)
            result.found = readRow(entry.table, result.ref.rowid, readColumns, readIntegers,
                                   result.values, &result.stored);
        return result;
    }

    // Inside the edit transaction: try it on top of what is posted already, so that the
    // database refuses it now rather than at the commit, and keep nothing of the trial.
    std::vector<std::size_t> stale;
    {
        TagRowids tags;
        const auto trial = beginTrial(tags, &stale);
        // The rows of stale earlier changes, as the rest of the journal leaves them.
        reread(entriesAt(journal, stale), result.conflicts);
        if (apply(entry, tags)) {
            if (entry.kind != JournalEntry::Kind::Delete)
                result.found = readRow(entry.table, resolve(entry.row, tags), readColumns,
                                       readIntegers, result.values, &result.stored);
        } else {
            result.done = false;
            reread({&entry}, result.conflicts);
        }
        trial->rollback();
    }
    dropFromJournal(stale);
    if (result.done) {
        result.ref = entry.row;
        journal.push_back(std::move(entry));
    }
    result.conflicts.keptOthers = !journal.empty();
    return result;
}

WrittenRow Connection::Impl::deleteRows(std::vector<JournalEntry> entries) {
    WrittenRow result;
    std::vector<const JournalEntry*> refused;
    if (level == 0) {
        TransactionGuard transaction(db.get());
        TagRowids tags;
        for (const JournalEntry& entry : entries)
            if (!apply(entry, tags))
                refused.push_back(&entry);
        if (!refused.empty()) {
            result.done = false;
            reread(refused, result.conflicts);
            transaction.rollback();
            return result;
        }
        transaction.commit();
        return result;
    }

    std::vector<std::size_t> stale;
    {
        TagRowids tags;
        const auto trial = beginTrial(tags, &stale);
        reread(entriesAt(journal, stale), result.conflicts);
        for (const JournalEntry& entry : entries)
            if (!apply(entry, tags))
                refused.push_back(&entry);
        if (!refused.empty()) {
            result.done = false;
            reread(refused, result.conflicts);
        }
        trial->rollback();
    }
    dropFromJournal(stale);
    if (result.done) {
        // Room first, so that the journal takes either all of them or none.
        journal.reserve(journal.size() + entries.size());
        for (JournalEntry& entry : entries)
            journal.push_back(std::move(entry));
    }
    result.conflicts.keptOthers = !journal.empty();
    return result;
}

void Connection::Impl::keepJournalFile() {
    if (keptJournalFile)
        return;
    // Only from the default mode: a database file in WAL mode keeps that mode (it is stored in
    // the file, and switching back afterwards would leave the file in rollback mode for good).
    bool inDeleteMode = false;
    {
        sqlite3_stmt* s = statement("PRAGMA journal_mode");
        StatementReset reset(s);
        if (sqlite3_step(s) == SQLITE_ROW) {
            const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            inDeleteMode = mode && sqlite3_stricmp(mode, "delete") == 0;
        }
    }
    if (!inDeleteMode)
        return;
    sqlite3_exec(db.get(), "PRAGMA journal_mode = TRUNCATE", nullptr, nullptr, nullptr);
    keptJournalFile = true;
}

void Connection::Impl::removeJournalFile() noexcept {
    if (!keptJournalFile || !db)
        return;
    // Going back to DELETE removes the (empty) journal file that TRUNCATE left.
    sqlite3_exec(db.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    keptJournalFile = false;
}

std::unique_ptr<TransactionGuard> Connection::Impl::beginTrial(TagRowids& tags,
                                                               std::vector<std::size_t>* stale) {
    keepJournalFile();
    auto trial = std::make_unique<TransactionGuard>(db.get());
    tags = replay(stale);
    return trial;
}

std::string conflictMessage(const Conflicts& conflicts, bool atCommit) {
    std::string text = atCommit ? "Nothing was saved. " : "";
    std::vector<std::string> tables;
    for (const StaleRow& row : conflicts.rows)
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const std::string& t) { return sameName(t, row.table); }))
            tables.push_back(row.table);
    for (const std::string& table : tables) {
        std::vector<std::string> captions;
        for (const StaleRow& row : conflicts.rows)
            if (sameName(row.table, table))
                captions.push_back(row.caption);
        if (captions.size() == 1) {
            text += "Another program changed or deleted a row of the table " + table +
                    " since it was read: " + captions.front() + ". ";
        } else {
            text += "Another program changed or deleted " + std::to_string(captions.size()) +
                    " rows of the table " + table + " since they were read:\n";
            for (const std::string& caption : captions)
                text += caption + "\n";
        }
    }
    text += conflicts.rows.size() == 1
                ? "The change to it was not saved, and the row was read again from the file."
                : "The changes to them were not saved, and the rows were read again from the file.";
    if (atCommit && conflicts.keptOthers)
        text += " The other changes are kept: save again to store them.";
    return text;
}

// --- Connection ------------------------------------------------------------------------------

Connection::Connection() : d(std::make_unique<Impl>()) {}

Connection::~Connection() {
    try {
        close();
    } catch (...) {
        // A destructor must not throw; the file keeps what was last committed.
    }
    for (Query* q : d->queries)
        q->d->connection = nullptr;
}

void Connection::setConnectionString(std::string s) {
    d->connectionString = std::move(s);
}

const std::string& Connection::connectionString() const {
    return d->connectionString;
}

void Connection::setBusyTimeout(int milliseconds) {
    d->busyTimeoutMs = milliseconds;
    if (d->db)
        sqlite3_busy_timeout(d->db.get(), milliseconds);
}

int Connection::busyTimeout() const {
    return d->busyTimeoutMs;
}

void Connection::open() {
    if (connected())
        return;
    if (beforeConnect)
        beforeConnect();
    const std::string file = dataSource(d->connectionString);
    // An empty name would make SQLite open a private temporary database.
    if (file.empty())
        throw Error("The connection string names no Data Source");

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    DatabasePtr db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(raw, rc);
    sqlite3_busy_timeout(db.get(), d->busyTimeoutMs);
    // SQLite reads the file lazily: look at it now, so that a file that is no database fails
    // the connect rather than the first query.
    exec(db.get(), "SELECT count(*) FROM sqlite_master");

    d->db = std::move(db);
    d->level = 0;
    d->journal.clear();
}

void Connection::close() {
    if (!connected())
        return;
    // Rolling back every level drops the journal: nothing of it ever reached the file.
    d->journal.clear();
    d->level = 0;
    const std::vector<Query*> queries = d->queries;
    for (Query* q : queries)
        q->d->closeForConnection();
    d->statements.clear();
    d->removeJournalFile();
    d->db.reset();
}

bool Connection::connected() const {
    return d->db != nullptr;
}

int Connection::beginTrans() {
    if (!connected())
        throw Error("Cannot begin a transaction: the connection is closed");
    return ++d->level;
}

void Connection::commitTrans() {
    if (!connected())
        throw Error("Cannot commit: the connection is closed");
    if (d->level == 0)
        throw Error("cannot commit - no transaction is active", SQLITE_ERROR);
    if (d->level > 1) {
        // An inner level's changes become part of the level around it.
        --d->level;
        return;
    }

    TagRowids tags;
    if (!d->journal.empty()) {
        TransactionGuard transaction(d->db.get());
        std::vector<std::size_t> stale;
        tags = d->replay(&stale);
        if (!stale.empty()) {
            // Nothing is committed; the stale changes leave the journal in one pass and their
            // rows are read again (as the rest of the journal leaves them), so that the next
            // commit saves the other changes.
            Conflicts conflicts;
            d->reread(entriesAt(d->journal, stale), conflicts);
            transaction.rollback();
            d->dropFromJournal(stale);
            conflicts.keptOthers = !d->journal.empty();
            Impl::raiseConflicts(conflicts, true);
        }
        transaction.commit();
    }
    d->journal.clear();
    d->level = 0;
    d->removeJournalFile();
    if (!tags.empty()) {
        const std::vector<Query*> queries = d->queries;
        for (Query* q : queries)
            q->d->settleCommitted(tags);
    }
}

int Connection::transactionLevel() const {
    return d->level;
}

bool Connection::hasUncommittedChanges() const {
    return !d->journal.empty();
}

} // namespace data
