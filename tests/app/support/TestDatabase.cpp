/*
 * Creates the database file from scripts named by environment variables and makes its temporary
 * folder the current directory while the object lives. It also gives tests direct SQLite access.
 * exec and scalar each open a fresh connection, so they see only what the program has committed.
 */
#include "support/TestDatabase.h"

#include "data/DatabaseScript.h"

#include <QDir>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

std::string envPath(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

std::unique_ptr<sqlite3, DbCloser> openFile(const QString& path) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file is an error rather than a new empty database.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can hand back a handle even when opening fails, so the handle is owned before the
    // check and closed either way.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.toStdString());
    // Waits up to two seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(raw, 2000);
    return db;
}

} // namespace

TestDatabase::TestDatabase(Content content) : previousDir_(QDir::currentPath()) {
    // NoFile creates nothing, so a later open by the program fails; SchemaOnly stops after the
    // schema.
    if (content != NoFile) {
        std::vector<std::string> files{envPath("KVQ_DB_SCHEMA")};
        if (content == Sample)
            files.push_back(envPath("KVQ_DB_SAMPLE"));
        data::createDatabase(path().toStdString(), files);
    }
    QDir::setCurrent(dir_.path());
}

TestDatabase::~TestDatabase() {
    QDir::setCurrent(previousDir_);
}

void TestDatabase::exec(const std::string& sql) const {
    auto db = openFile(path());
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "sqlite3_exec failed";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

QVariant TestDatabase::scalar(const std::string& sql) const {
    auto db = openFile(path());
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db.get()));
    // Declared after db, so the statement is finalized before the connection closes.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // No row, or a failed step, gives an invalid QVariant.
    if (sqlite3_step(raw) != SQLITE_ROW)
        return {};
    switch (sqlite3_column_type(raw, 0)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qlonglong>(sqlite3_column_int64(raw, 0));
    case SQLITE_NULL:
        return {};
    default:
        // Any other type, such as a real or text, is read in its text form.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
    }
}
