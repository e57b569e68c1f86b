#include "data/Connection.h"

#include "data/ConnectionImpl.h"
#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"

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

} // namespace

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

    DatabasePtr db = openDatabase(file);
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

    const Landed landed = d->commitJournal();
    const std::vector<JournalEntry> committed = std::move(d->journal);
    d->journal.clear();
    d->level = 0;
    d->removeJournalFile();
    if (!committed.empty()) {
        const std::vector<Query*> queries = d->queries;
        for (Query* q : queries)
            q->d->settleCommitted(committed, landed);
    }
}

int Connection::transactionLevel() const {
    return d->level;
}

bool Connection::hasUncommittedChanges() const {
    return !d->journal.empty();
}

} // namespace data
