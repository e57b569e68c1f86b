/*
 * Wraps the sqlite3 C API for the data layer: opening a file, preparing statements, one use of a
 * prepared statement, reading cells and a rolling-back transaction. Every failure leaves through
 * throwSqlite as a data::Error carrying SQLite's message. columnValue and StoredValue::shown give
 * the same Value for a cell, and any cell a Value cannot show exactly is also kept as a
 * StoredCell, so that a later write can bind it back unchanged and still match its row.
 */
#include "data/Sqlite.h"

#include "data/Error.h"

#include <cmath>
#include <limits>
#include <utility>

namespace data {

DatabasePtr openDatabase(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Wrapped before the check: SQLite may hand back a handle even when opening fails, and it must
    // still be closed; throwSqlite reads its message first.
    DatabasePtr db(raw);
    if (rc != SQLITE_OK)
        throwSqlite(raw, rc);
    return db;
}

void throwSqlite(sqlite3* db, int rc) {
    // rc & 0xFF keeps the primary result code and drops the extended bits; with no handle the
    // message comes from the code alone.
    throw Error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc & 0xFF);
}

void exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

StatementPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // PERSISTENT tells SQLite the statement will be kept for reuse, as in a cache; the length
    // spares it a scan for the terminator.
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    StatementPtr owned(s);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
    return owned;
}

Statement::~Statement() {
    // Resetting ends the read and its lock; clearing the bindings drops the pointers to texts
    // bound in place, which need not outlive this use.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

void Statement::bind(int index, const Value& v) {
    int rc;
    if (v.isNull())
        rc = sqlite3_bind_null(s_, index);
    else if (v.isInteger())
        rc = sqlite3_bind_int64(s_, index, v.integer());
    else
        rc = sqlite3_bind_text(s_, index, v.text().data(), static_cast<int>(v.text().size()),
                               SQLITE_STATIC);
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc);
}

void Statement::bind(int index, std::int64_t v) {
    const int rc = sqlite3_bind_int64(s_, index, v);
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc);
}

void Statement::bind(int index, const StoredValue& v) {
    v.bind(db_, s_, index);
}

bool Statement::step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW)
        return true;
    // Any code but ROW or DONE is an error; DONE gives false.
    if (rc != SQLITE_DONE)
        throwSqlite(db_, rc);
    return false;
}

namespace {

// A real as an integer field shows it: its whole part, or the nearest 64-bit integer beyond
// that range. SQLite keeps no NaN (it stores NULL instead); one would show as NULL too.
Value integerOf(double real) {
    if (std::isnan(real))
        return Value();
    // 0x1p63 is 2^63, the first double above the int64 range: 1e19 gives INT64_MAX, -2.7 gives -2
    // by truncation; -2^63 itself is exact and casts directly.
    if (real >= 0x1p63)
        return Value(std::numeric_limits<std::int64_t>::max());
    if (real < -0x1p63)
        return Value(std::numeric_limits<std::int64_t>::min());
    return Value(static_cast<std::int64_t>(real));
}

} // namespace

Value columnValue(sqlite3_stmt* s, int col, bool wantInteger, std::size_t column,
                  std::vector<StoredCell>& stored) {
    // An integer for an integer field and a text return at once; an integer for a text field, a
    // real or a blob falls through, so the stored form is kept as well, e.g. 3.7 read as an
    // integer shows 3 while 3.7 goes to `stored`.
    switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER:
        if (wantInteger)
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(s, col)));
        break;
    case SQLITE_TEXT: {
        // A null pointer is read as an empty text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        return Value(
            std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col))));
    }
    default:
        break;
    }
    StoredValue cell = StoredValue::fromColumn(s, col);
    Value shown = cell.shown(wantInteger);
    stored.push_back({column, std::move(cell)});
    return shown;
}

StoredValue StoredValue::of(const Value& v) {
    StoredValue out;
    if (v.isInteger()) {
        out.type_ = SQLITE_INTEGER;
        out.integer_ = v.integer();
    } else if (v.isText()) {
        out.type_ = SQLITE_TEXT;
        out.bytes_ = v.text();
    }
    return out;
}

Value StoredValue::shown(bool integer) const {
    switch (type_) {
    case SQLITE_NULL:
        return Value();
    case SQLITE_INTEGER:
        // An integer shown by a text field as to_string writes it, the plain decimal form.
        return integer ? Value(integer_) : Value(std::to_string(integer_));
    case SQLITE_FLOAT:
        return integer ? integerOf(real_) : Value(bytes_);
    default:
        return Value(bytes_); // a text, or a blob's bytes as text
    }
}

StoredValue StoredValue::fromColumn(sqlite3_stmt* s, int col) {
    StoredValue out;
    out.type_ = sqlite3_column_type(s, col);
    switch (out.type_) {
    case SQLITE_INTEGER:
        out.integer_ = sqlite3_column_int64(s, col);
        break;
    case SQLITE_FLOAT: {
        // The real is read before its text, so real_ holds the stored value and bytes_ SQLite's
        // own rendering of it.
        out.real_ = sqlite3_column_double(s, col);
        // SQLite's own text of it, the same in every locale: what a text field shows.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        out.bytes_.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        break;
    }
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
        out.bytes_.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        break;
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(s, col));
        // An empty blob may come back as a null pointer; "" keeps the assign valid with length
        // zero.
        out.bytes_.assign(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
        break;
    }
    default:
        out.type_ = SQLITE_NULL;
        break;
    }
    return out;
}

void StoredValue::bind(sqlite3* db, sqlite3_stmt* s, int index) const {
    int rc;
    switch (type_) {
    case SQLITE_INTEGER:
        rc = sqlite3_bind_int64(s, index, integer_);
        break;
    case SQLITE_FLOAT:
        rc = sqlite3_bind_double(s, index, real_);
        break;
    case SQLITE_TEXT:
        // Bound in place: this StoredValue must outlive the statement's use.
        rc = sqlite3_bind_text(s, index, bytes_.data(), static_cast<int>(bytes_.size()),
                               SQLITE_STATIC);
        break;
    case SQLITE_BLOB:
        rc = sqlite3_bind_blob(s, index, bytes_.data(), static_cast<int>(bytes_.size()),
                               SQLITE_STATIC);
        break;
    default:
        rc = sqlite3_bind_null(s, index);
        break;
    }
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

TransactionGuard::TransactionGuard(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so a write within the transaction cannot fail later
    // on upgrading its lock.
    exec(db_, "BEGIN IMMEDIATE");
}

TransactionGuard::TransactionGuard(TransactionGuard&& other) noexcept
    : db_(other.db_), open_(std::exchange(other.open_, false)) {}

TransactionGuard::~TransactionGuard() {
    // SQLite may already have rolled back on some errors; autocommit then shows no transaction and
    // no ROLLBACK is sent. Errors are ignored since a destructor cannot throw.
    if (open_ && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TransactionGuard::commit() {
    exec(db_, "COMMIT");
    // If COMMIT throws, open_ stays true and the destructor rolls back.
    open_ = false;
}

void TransactionGuard::rollback() {
    if (sqlite3_get_autocommit(db_) == 0)
        exec(db_, "ROLLBACK");
    open_ = false;
}

std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        // Each quote is doubled: a"b gives "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace data
