#pragma once

#include <functional>
#include <memory>
#include <string>

namespace data {

class Query;

// The database connection. The connection string is parsed for "Data Source", which names the
// database file (relative names are taken in the current directory at the moment of connecting);
// the file is opened read-write and never created.
//
// Transactions: beginTrans() opens the edit transaction. Inside it no SQLite transaction is held
// open between two operations: every post and delete is tried on the database (with the journal
// before it) inside an SQLite transaction that is rolled back at once, and then kept in a journal;
// commitTrans() replays the journal in one SQLite transaction; close() drops it. So a second
// connection can write meanwhile, and nothing uncommitted ever reaches the file.
//
// Since no lock is held, every update and delete names its row by rowid and by the values read of
// it (see Query). A commit that meets changes whose rows another program changed or deleted since,
// or that the file no longer takes, commits nothing, takes all of those changes out of the
// journal, has the queries read their rows again and throws ConflictError naming them; the next
// commit saves the rest.
class Connection {
public:
    Connection();
    ~Connection(); // closes, as close() does; never throws
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectionString(std::string s);
    const std::string& connectionString() const;

    // How long an operation waits for another connection's momentary lock before it fails
    // with "database is locked". 5000 ms unless set.
    void setBusyTimeout(int milliseconds);
    int busyTimeout() const;

    // Runs before every connect, from disconnected to connected.
    std::function<void()> beforeConnect;

    // Nothing when connected; otherwise beforeConnect, then opens the file named by the
    // connection string. Throws data::Error with SQLite's message and stays disconnected.
    void open();
    // Rolls back every open transaction level, closes every query over this connection (an
    // unposted edit is dropped), then disconnects. Nothing when disconnected.
    void close();
    bool connected() const;

    // The transaction level: begin sets it to the nesting level of the transaction just begun
    // (1 when none was open); a successful commit lowers it by one; a failed begin or commit
    // leaves it as it was. Begin and commit throw data::Error when disconnected.
    int beginTrans();
    void commitTrans();
    bool inTransaction() const { return transactionLevel() > 0; }
    int transactionLevel() const;
    // True while the edit transaction holds posted changes that are not committed.
    bool hasUncommittedChanges() const;

private:
    friend class Query;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace data
