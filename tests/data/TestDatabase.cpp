/*
 * Builds SQLite database files for the data tests, checks them through connections of their own,
 * and sets up the window objects over them. makeSample and makeFrom create a file through
 * createDatabase. execOn, rowsOf and scalar each open and close a fresh raw connection per call,
 * so they see only what is in the file. MainData sets the connection string from its file at each
 * connect and begins the transaction whenever Transponders opens. Sample creates the file, runs
 * any extra SQL, optionally clears that hook, and only then calls formCreate.
 */
#include "TestDatabase.h"

#include "data/DatabaseScript.h"
#include "data/Error.h"
#include "data/Tables.h"

#include <sqlite3.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testdb {
namespace {

// An empty variable counts as unset, so the fallback is used.
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// No create flag: a missing file fails here. On failure a non-null handle still holds the error
// text and must be closed, while a null one means allocation failed. The 5000 ms busy timeout lets
// a read wait out another connection's write lock.
std::unique_ptr<sqlite3, Closer> openRaw(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        throw std::runtime_error(path + ": " + message);
    }
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<sqlite3, Closer>(db);
}

} // namespace

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the buffer ends up holding the created folder's
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvq-data-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// The error code absorbs failures so the destructor never throws.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The current name is copied before the change, because a later setlocale call may overwrite the
// string it returned.
Locale::Locale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    set_ = std::setlocale(LC_ALL, name) != nullptr;
}

Locale::~Locale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

// Locales the system lacks are skipped and not counted. Each scope restores the locale before the
// next name, so with {"C", "tr_TR.UTF-8"} and no Turkish locale the result is 1.
int inEachLocale(std::initializer_list<const char*> names,
                 const std::function<void(const char* locale)>& body) {
    int ran = 0;
    for (const char* name : names) {
        Locale scope(name);
        if (!scope.set())
            continue;
        ++ran;
        body(name);
    }
    return ran;
}

std::string schemaFile() {
    return env("KVQ_DB_SCHEMA", KVQ_DEFAULT_SCHEMA);
}
std::string sampleFile() {
    return env("KVQ_DB_SAMPLE", KVQ_DEFAULT_SAMPLE);
}

void makeSample(const std::string& path) {
    data::createDatabase(path, {schemaFile(), sampleFile()});
}

// The stream's scope closes the file before createDatabase reads it. The script is removed only
// when createDatabase returns.
void makeFrom(const std::string& path, const std::string& sql) {
    const std::string script = path + ".sql";
    {
        std::ofstream out(script, std::ios::binary);
        out << sql;
    }
    data::createDatabase(path, {script});
    std::filesystem::remove(script);
}

void execOn(const std::string& path, const std::string& sql) {
    auto db = openRaw(path);
    char* error = nullptr;
    // sqlite allocates the message, so it is copied before sqlite3_free.
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

std::vector<std::vector<std::string>> rowsOf(const std::string& path, const std::string& sql) {
    auto db = openRaw(path);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> s(raw, sqlite3_finalize);
    std::vector<std::vector<std::string>> rows;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        std::vector<std::string> row;
        // NULL cells become the text "NULL" and cannot be told apart from a stored "NULL".
        for (int c = 0; c < sqlite3_column_count(s.get()); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), c));
            row.emplace_back(text ? text : "NULL");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string scalar(const std::string& path, const std::string& sql) {
    const auto rows = rowsOf(path, sql);
    // No rows, or no columns, give "", the same as an empty cell.
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::string connectionStringFor(const std::string& file) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";Persist Security Info=False";
}

// Satalites is passed to declareTransponderFields. beforeConnect reads file at every connect and
// counts each one in connects.
MainData::MainData(std::string databaseFile)
    : Transponders(Connection, "Transponders", data::kTransponderSql),
      Satalites(Connection, "Satalites", data::kSatelliteSql), file(std::move(databaseFile)) {
    Connection.beforeConnect = [this] {
        ++connects;
        Connection.setConnectionString(connectionStringFor(file));
    };
    data::declareSatelliteFields(Satalites);
    data::declareTransponderFields(Transponders, Satalites);
    Transponders.afterOpen = [this](data::Query&) { Connection.beginTrans(); };
}

// Only data::Error is turned into a message; any other exception propagates.
std::string MainData::formCreate() {
    try {
        Connection.open();
        Satalites.open();
        Transponders.open();
    } catch (const data::Error& e) {
        return e.what();
    }
    return {};
}

Sample::Sample(bool inTransaction, const std::string& extraSql) {
    // dir is declared before m, so the folder exists when m's file name is built.
    makeSample(m.file);
    if (!extraSql.empty())
        execOn(m.file, extraSql);
    if (!inTransaction)
        t.afterOpen = nullptr;
    const std::string failure = m.formCreate();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

std::vector<std::string> Sample::names() const {
    std::vector<std::string> out;
    for (int r = 0; r < t.recordCount(); ++r) {
        const data::Value v = t.valueAt(r, "Name");
        out.push_back(v.isText() ? v.text() : "NULL");
    }
    return out;
}

// For example, atCommit with Gone and no delete gives "Nothing was saved. … caption. The change to
// it was not saved, and the row is no longer in the file. The other changes are kept: save again
// to store them."
std::string staleMessage(const std::string& caption, bool atCommit, bool aDelete, RowAfter after) {
    return std::string(atCommit ? "Nothing was saved. " : "") +
           "Another program changed or deleted a row of the table Transponders since it was "
           "read: " +
           caption +
           (aDelete && after == RowAfter::Gone ? ". It is no longer in the file."
            : aDelete                          ? ". It was not deleted, and the row was read again "
                                                 "from the file."
            : after == RowAfter::Gone ? ". The change to it was not saved, and the row is no "
                                        "longer in the file."
                                      : ". The change to it was not saved, and the row was read "
                                        "again from the file.") +
           (atCommit ? " The other changes are kept: save again to store them." : "");
}

// Leaves the matching row current, or the query at eof when none matches.
bool Sample::goTo(int satId, int id) {
    for (t.first(); !t.eof(); t.next())
        if (t.fieldByName("SatID").asInteger() == satId && t.fieldByName("ID").asInteger() == id)
            return true;
    return false;
}

int Sample::countIn(const std::string& field, std::int64_t value) const {
    int n = 0;
    for (int r = 0; r < t.recordCount(); ++r)
        n += t.valueAt(r, field) == data::Value(value);
    return n;
}

void Sample::rename(int row, const std::string& text) {
    // row is 0-based while moveTo is given row + 1.
    t.moveTo(row + 1);
    t.edit();
    t.fieldByName("Name").setText(text);
    t.post();
}

SatEditData::SatEditData(const std::string& databaseFile)
    : Satalites(Connection, "Satalites", data::kSatelliteSql) {
    // The file name is captured by value, since the reference argument need not outlive the
    // object.
    Connection.beforeConnect = [this, databaseFile] {
        Connection.setConnectionString(connectionStringFor(databaseFile));
    };
    data::declareSatelliteFields(Satalites);
}

} // namespace testdb
