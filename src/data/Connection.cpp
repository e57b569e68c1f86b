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
               " WHERE rowid = ?";
    case JournalEntry::Kind::Delete:
        break;
    }
    return "DELETE FROM " + table + " WHERE rowid = ?";
}

} // namespace

void Connection::Impl::apply(const JournalEntry& entry, TagRowids& tags) {
    sqlite3* h = db.get();
    if (entry.kind == JournalEntry::Kind::Update && entry.columns.empty())
        return;
    if (!entry.statement)
        entry.statement = statement(statementText(entry));
    sqlite3_stmt* s = entry.statement;
    StatementReset reset(s);
    int index = 1;
    for (const Value& v : entry.values)
        bindValue(h, s, index++, v);
    if (entry.kind != JournalEntry::Kind::Insert) {
        const int rc = sqlite3_bind_int64(s, index, resolve(entry.row, tags));
        if (rc != SQLITE_OK)
            throwSqlite(h, rc);
    }
    const int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE)
        throwSqlite(h, rc);

    switch (entry.kind) {
    case JournalEntry::Kind::Insert:
        tags[entry.row.tag] = sqlite3_last_insert_rowid(h);
        break;
    case JournalEntry::Kind::Update:
        // Another connection may have deleted the row meanwhile; an update that reaches
        // nothing must not pass for a success.
        if (sqlite3_changes(h) == 0)
            throw Error("The row to be updated is no longer in the table " + entry.table);
        break;
    case JournalEntry::Kind::Delete:
        if (sqlite3_changes(h) == 0)
            throw Error("The row to be deleted is no longer in the table " + entry.table);
        break;
    }
}

TagRowids Connection::Impl::replay() {
    TagRowids tags;
    for (const JournalEntry& entry : journal)
        apply(entry, tags);
    return tags;
}

bool Connection::Impl::readRow(const std::string& table, std::int64_t rowid,
                               const std::vector<std::string>& columns,
                               const std::vector<bool>& integers, std::vector<Value>& out) {
    if (columns.empty())
        return false;
    sqlite3* h = db.get();
    sqlite3_stmt* s = statement("SELECT " + joinColumns(columns, "") + " FROM " +
                                quoteIdentifier(table) + " WHERE rowid = ?");
    StatementReset reset(s);
    sqlite3_bind_int64(s, 1, rowid);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        throwSqlite(h, rc);
    out.clear();
    for (std::size_t i = 0; i < columns.size(); ++i)
        out.push_back(columnValue(s, static_cast<int>(i), integers[i]));
    return true;
}

WrittenRow Connection::Impl::write(JournalEntry entry, const std::vector<std::string>& readColumns,
                                   const std::vector<bool>& readIntegers) {
    const bool insert = entry.kind == JournalEntry::Kind::Insert;
    if (insert)
        entry.row = RowRef{0, nextTag++};
    WrittenRow result;

    if (level == 0) {
        TagRowids tags;
        apply(entry, tags);
        result.ref = RowRef{resolve(entry.row, tags), 0};
        if (entry.kind != JournalEntry::Kind::Delete)
            result.found =
                readRow(entry.table, result.ref.rowid, readColumns, readIntegers, result.values);
        return result;
    }

    // Inside the edit transaction: try it on top of what is posted already, so that the
    // database refuses it now rather than at the commit, and keep nothing of the trial.
    {
        TagRowids tags;
        const auto trial = beginTrial(tags);
        apply(entry, tags);
        if (entry.kind != JournalEntry::Kind::Delete)
            result.found = readRow(entry.table, resolve(entry.row, tags), readColumns, readIntegers,
                                   result.values);
        trial->rollback();
    }
    result.ref = entry.row;
    journal.push_back(std::move(entry));
    return result;
}

void Connection::Impl::deleteRows(const std::string& table, const std::vector<RowRef>& rows) {
    std::vector<JournalEntry> entries(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        entries[i].kind = JournalEntry::Kind::Delete;
        entries[i].table = table;
        entries[i].row = rows[i];
    }

    if (level == 0) {
        TransactionGuard transaction(db.get());
        TagRowids tags;
        for (const JournalEntry& entry : entries)
            apply(entry, tags);
        transaction.commit();
        return;
    }

    {
        TagRowids tags;
        const auto trial = beginTrial(tags);
        for (const JournalEntry& entry : entries)
            apply(entry, tags);
        trial->rollback();
    }
    // Room first, so that the journal takes either all of them or none.
    journal.reserve(journal.size() + entries.size());
    for (JournalEntry& entry : entries)
        journal.push_back(std::move(entry));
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

std::unique_ptr<TransactionGuard> Connection::Impl::beginTrial(TagRowids& tags) {
    keepJournalFile();
    auto trial = std::make_unique<TransactionGuard>(db.get());
    tags = replay();
    return trial;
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
        tags = d->replay();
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
