#pragma once

// Temporary database files for the data-access tests, and a plain look at what a file holds.

#include "data/Connection.h"
#include "data/Query.h"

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

// The satellite editor's objects: its own connection, no transaction.
struct SatEditData {
    data::Connection Connection;
    data::Query Satalites;
    explicit SatEditData(const std::string& databaseFile);
};

} // namespace testdb
