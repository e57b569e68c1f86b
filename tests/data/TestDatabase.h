#pragma once

// Temporary database files for the data-access tests, and a plain look at what a file holds.

#include "data/Connection.h"
#include "data/Query.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace testdb {

// A fresh folder under $TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The project's schema and sample rows (from KVQ_DB_SCHEMA / KVQ_DB_SAMPLE).
std::string schemaFile();
std::string sampleFile();

// Makes `path` from the schema and the sample rows.
void makeSample(const std::string& path);
// Makes `path` from the SQL text given.
void makeFrom(const std::string& path, const std::string& sql);

// Runs SQL on the file through a connection of its own (no data-access layer involved).
void execOn(const std::string& path, const std::string& sql);
// The rows of a query on the file, each cell as text ("NULL" for NULL), through a connection
// of its own.
std::vector<std::vector<std::string>> rowsOf(const std::string& path, const std::string& sql);
// The first cell of the first row, or "" when there is none.
std::string scalar(const std::string& path, const std::string& sql);

std::string connectionStringFor(const std::string& file);

// Sets the C library's locale for a scope, as the program's application object does from the
// environment, and puts the one before it back at the end.
class Locale {
public:
    explicit Locale(const char* name);
    ~Locale();
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
    bool set() const { return set_; } // false when the system lacks the locale

private:
    std::string previous_;
    bool set_ = false;
};

// Runs `body` in each of these locales that the system has, the locale set meanwhile; how many
// it ran in.
int inEachLocale(std::initializer_list<const char*> names,
                 const std::function<void(const char* locale)>& body);

// What a message says became of a row it names.
enum class RowAfter { ReadAgain, Gone };

// The message of a change refused because another program changed or deleted its one row of
// Transponders (named by `caption`), at a commit or at a post or delete; `aDelete`: the change
// was a delete; `after`: the row was read again, or is no longer in the file.
std::string staleMessage(const std::string& caption, bool atCommit, bool aDelete = false,
                         RowAfter after = RowAfter::ReadAgain);

// The main window's database objects, declared as the window declares them.
struct MainData {
    data::Connection Connection;
    data::Query Transponders;
    data::Query Satalites;
    std::string file;
    int connects = 0; // how often beforeConnect ran

    explicit MainData(std::string databaseFile);
    // Connect, open Satalites, open Transponders (whose afterOpen begins the transaction);
    // stops at the first failure and returns its message ("" when none failed).
    std::string formCreate();
};

// The sample database in a temporary folder with the main window's objects opened over it as
// the window opens them: inside the edit transaction or, without it, writing every change at
// once. `extraSql` runs on the file first. Throws with the message when the opening fails.
struct Sample {
    TempDir dir;
    MainData m{dir.file("Valdorune.mdb")};
    data::Query& t = m.Transponders;

    explicit Sample(bool inTransaction = true, const std::string& extraSql = {});
    std::string inFile(const std::string& sql) const { return scalar(m.file, sql); }
    std::string name() { return t.fieldByName("Name").asUtf8(); } // of the current row
    std::vector<std::string> names() const; // every row's Name in query order, "NULL" for NULL
    bool goTo(int satId, int id);           // makes the row SatID/ID current; false: none
    int countIn(const std::string& field, std::int64_t value) const;
    void rename(int row, const std::string& text); // row: 0-based; posted
};

// The satellite editor's objects: its own connection, no transaction.
struct SatEditData {
    data::Connection Connection;
    data::Query Satalites;
    explicit SatEditData(const std::string& databaseFile);
};

// What a bound view is told, one line an event ("removed 3", "current 4", "reset", ...).
class Recorder : public data::QueryObserver {
public:
    std::vector<std::string> events;
    void rowsReset(data::Query&) override { events.push_back("reset"); }
    void rowInserted(data::Query&, int row) override {
        events.push_back("inserted " + std::to_string(row));
    }
    void rowRemoved(data::Query&, int row) override {
        events.push_back("removed " + std::to_string(row));
    }
    void rowChanged(data::Query&, int row) override {
        events.push_back("changed " + std::to_string(row));
    }
    void currentChanged(data::Query& q) override {
        events.push_back("current " + std::to_string(q.recNo()));
    }
    void stateChanged(data::Query&) override { events.push_back("state"); }
    void queryDestroyed(data::Query&) override { events.push_back("destroyed"); }
    bool saw(const std::string& e) const {
        return std::find(events.begin(), events.end(), e) != events.end();
    }
};

} // namespace testdb
