/*
 * Manages a query over a SQLite connection: its fields, reading its rows, a cursor over them and
 * notices to observers. Fields are added while the query is closed. open reads all rows through
 * readRows, which binds each stored field to a result column by name, checks its kind and adds the
 * rowid where the statement allows it. open then resolves lookups, places the cursor on the first
 * row and tells observers stateChanged, rowsReset and currentChanged, in that order. Open and
 * close each bump version, which drops lookup caches and key indexes built on the old rows.
 */
#include "data/Query.h"

#include "data/Connection.h"
#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"
#include "data/SqlText.h"

#include <algorithm>
#include <optional>
#include <string_view>

// The query: its fields, opening and reading its rows, the cursor, reading values for views and
// telling them what changed. Editing, lookups and rows read again have files of their own.

namespace data {

// --- Impl ------------------------------------------------------------------------------------

void Query::Impl::fail(const std::string& text) const {
    // Every failure path throws here, so code after a fail call runs only when its check passed.
    throw Error(name + ": " + text);
}

void Query::Impl::failNotFound(std::string_view field) const {
    fail("Field '" + std::string(field) + "' not found");
}

void Query::Impl::requireOpen() const {
    if (!open)
        fail("Cannot perform this operation on a closed dataset");
}

Connection::Impl& Query::Impl::conn() const {
    if (!connection)
        fail("The connection of this query no longer exists");
    return *connection->d;
}

// addField rejects names that are equal but for ASCII case, so both passes can only find the same
// field; the second pass only spares the common case its case folding.
int Query::Impl::fieldIndex(std::string_view field) const {
    // Views ask by the exact name for every cell they paint: try that before ignoring case.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->name() == field)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (sameName(fields[i]->name(), field))
            return static_cast<int>(i);
    return -1;
}

// While the query is editing, the current row reads from the edit buffer, so views show values not
// yet posted. row must be in range; valueAt checks this.
Value Query::Impl::rowValue(int row, std::size_t field) const {
    const bool buffered = row == current && editing();
    return fieldValue(buffered ? buffer : rows[static_cast<std::size_t>(row)].values, field);
}

Value Query::Impl::currentValue(std::size_t field) const {
    requireOpen();
    // With no current row, as on an empty result, the value reads as null.
    if (current < 0)
        return Value();
    return rowValue(current, field);
}

// Finds the column SQLite uses as the rowid: the only primary key column of the table, whose
// declared type is INTEGER. In table_info, column 5 is the key position, 1 the name and 2 the
// type. The alias keeps the spelling of the bound column, and it stays empty for a composite key
// or for a key that no field reads.
void Query::Impl::readRowidAlias(sqlite3* db) {
    rowidAlias.clear();
    if (!hasRowid)
        return;
    Statement info(db, conn().statement("PRAGMA table_info(" + quoteIdentifier(table) + ")"));
    int keys = 0;
    std::string key, type;
    while (info.step())
        if (sqlite3_column_int(info.get(), 5) > 0) {
            ++keys;
            const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2));
            key = n ? n : "";
            type = t ? t : "";
        }
    if (keys == 1 && sameName(type, "INTEGER"))
        for (const std::string& column : boundColumns)
            if (sameName(column, key))
                rowidAlias = column;
}

// Fills out rather than rows, so a throw leaves the rows already held untouched. The statement is
// first tried with the rowid added; if SQLite rejects that, the original text is prepared and
// table and rowidSql are left empty.
void Query::Impl::readRows(std::vector<QueryRow>& out) {
    Connection::Impl& c = conn();
    sqlite3* db = c.db.get();

    const RowidSql rewritten = withRowid(sql);
    StatementPtr s;
    hasRowid = false;
    if (!rewritten.sql.empty()) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, rewritten.sql.c_str(), -1, &raw, nullptr) == SQLITE_OK) {
            s.reset(raw);
            hasRowid = true;
        } else {
            sqlite3_finalize(raw); // a view or a table without rowid: read without it
        }
    }
    if (!s)
        s = prepare(db, sql); // fails with SQLite's message, a missing table for instance
    table = hasRowid ? rewritten.table : std::string();
    rowidSql = hasRowid ? rewritten.sql : std::string();

    // Bind the fields by name and check the kinds of their columns.
    const int first = hasRowid ? 1 : 0;
    const int count = sqlite3_column_count(s.get());
    std::vector<int> columnOf(fields.size(), -1);
    bound.clear();
    boundColumns.clear();
    boundIntegers.clear();
    boundResult.clear();
    // The four bound lists run in parallel, one entry per stored field in field order. Lookup
    // fields stay null in each row and get their value only through fieldValue.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = *fields[i];
        if (f.isLookup())
            continue;
        for (int col = first; col < count && columnOf[i] < 0; ++col)
            if (sameName(sqlite3_column_name(s.get(), col), f.name()))
                columnOf[i] = col;
        if (columnOf[i] < 0)
            failNotFound(f.name());
        const ColumnKind kind = columnKind(sqlite3_column_decltype(s.get(), columnOf[i]));
        if (!suits(f.type(), kind))
            fail("Type mismatch for field '" + f.name() +
                 "', expecting: " + fieldTypeName(f.type()) + " actual: " + kind.name);
        bound.push_back(i);
        boundColumns.emplace_back(sqlite3_column_name(s.get(), columnOf[i]));
        boundIntegers.push_back(isIntegerType(f.type()));
        boundResult.push_back(columnOf[i]);
    }

    readRowidAlias(db);
    readOrderKeys(db);

    // Inside the edit transaction the rows are read as the journal leaves them, and the rows it
    // inserted keep their tags, since their rowids are only known at the commit.
    std::optional<Trial> trial;
    std::unordered_map<std::int64_t, std::int64_t> tagOfRowid;
    // The journal is replayed in a trial transaction that is rolled back after reading, so the
    // database is left as it was.
    if (c.level > 0 && !c.journal.empty()) {
        trial.emplace(c.beginTrial(c.journalPlan()));
        for (const JournalEntry& e : c.journal)
            if (e.kind == JournalEntry::Kind::Insert && sameName(e.table, table)) {
                // landed.tags maps the tag of an inserted row to the rowid the replay gave it. The
                // map is inverted here so that each row read can find its tag.
                const auto it = trial->replayed.landed.tags.find(e.row.tag);
                if (it != trial->replayed.landed.tags.end())
                    tagOfRowid[it->second] = e.row.tag;
            }
    }

    out.clear();
    const std::size_t n = fields.size();
    Statement reading(db, s.get());
    while (reading.step()) {
        QueryRow row;
        if (hasRowid) {
            row.ref.rowid = sqlite3_column_int64(s.get(), 0);
            if (!tagOfRowid.empty()) {
                const auto it = tagOfRowid.find(row.ref.rowid);
                // A row the journal inserted is then known by a reference built from its tag
                // instead of its trial rowid.
                if (it != tagOfRowid.end())
                    row.ref = RowRef{0, it->second};
            }
        }
        row.values.resize(n);
        for (std::size_t k = 0; k < bound.size(); ++k)
            row.values[bound[k]] =
                columnValue(s.get(), columnOf[bound[k]], boundIntegers[k], k, row.stored);
        out.push_back(std::move(row));
    }
    if (trial)
        trial->guard.rollback();
}

// Goes through close so that observers hear of the state change.
void Query::Impl::closeForConnection() {
    self.close();
}

// --- Query -----------------------------------------------------------------------------------

Query::Query(Connection& connection, std::string name, std::string sql)
    : d(std::make_unique<Impl>(*this, connection, std::move(name), std::move(sql))) {
    // The connection keeps every query made on it, and the destructor removes each one again.
    connection.d->queries.push_back(this);
}

Query::~Query() {
    // A view bound to this query lets go of it now (it may unbind itself while told).
    const std::vector<QueryObserver*> observers = d->observers;
    for (QueryObserver* o : observers)
        o->queryDestroyed(*this);
    if (d->connection) {
        auto& qs = d->connection->d->queries;
        qs.erase(std::remove(qs.begin(), qs.end(), this), qs.end());
        // Journal entries keep their origin as a raw pointer, which is nulled here so that none
        // points at this query.
        for (JournalEntry& entry : d->connection->d->journal)
            if (entry.origin == this)
                entry.origin = nullptr;
    }
    for (LookupSpec& spec : d->lookups)
        if (spec.target) {
            auto& deps = spec.target->d->dependents;
            deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
        }
    // In a dependent's spec a null target reads as null, and that dependent's next open fails with
    // a message naming the field.
    for (Query* dependent : d->dependents)
        for (LookupSpec& spec : dependent->d->lookups)
            if (spec.target == this)
                spec.target = nullptr;
}

const std::string& Query::name() const {
    return d->name;
}
const std::string& Query::sql() const {
    return d->sql;
}

Connection& Query::connection() const {
    if (!d->connection)
        d->fail("The connection of this query no longer exists");
    return *d->connection;
}

Field& Query::addField(std::string name, FieldType type, int size) {
    if (d->open)
        d->fail("Cannot add field '" + name + "' to an open dataset");
    if (d->fieldIndex(name) >= 0)
        d->fail("Duplicate field name '" + name + "'");
    d->fields.push_back(std::unique_ptr<Field>(
        new Field(*this, std::move(name), type, isIntegerType(type) ? 0 : size, false)));
    d->fields.back()->index_ = d->fields.size() - 1;
    return *d->fields.back();
}

Field* Query::findField(std::string_view name) {
    const int i = d->fieldIndex(name);
    return i < 0 ? nullptr : d->fields[static_cast<std::size_t>(i)].get();
}

Field& Query::fieldByName(std::string_view name) {
    Field* f = findField(name);
    if (!f)
        d->failNotFound(name);
    return *f;
}

void Query::setRowNaming(std::vector<RowNamingPart> parts) {
    d->rowNaming = std::move(parts);
}

const std::vector<std::unique_ptr<Field>>& Query::fields() const {
    return d->fields;
}

void Query::open() {
    if (d->open)
        return;
    Connection& c = connection();
    if (!c.connected())
        c.open();

    // Rows go into a local vector and are stored only after each lookup checks out, so a throw
    // leaves the query closed.
    std::vector<QueryRow> rows;
    d->readRows(rows);

    for (LookupSpec& spec : d->lookups) {
        const int key = d->fieldIndex(spec.keyField);
        if (key < 0)
            d->failNotFound(spec.keyField);
        spec.keyIndex = static_cast<std::size_t>(key);
        // Each target is opened before this query is marked open, and fieldByName throws if the
        // target lacks the key or result field.
        if (!spec.target)
            d->fail("The lookup dataset of field '" + d->fields[spec.field]->name() +
                    "' no longer exists");
        spec.target->open();
        spec.target->fieldByName(spec.targetKeyField);
        spec.target->fieldByName(spec.resultField);
    }

    d->rows = std::move(rows);
    d->placedPastUnplaced = false;
    d->open = true;
    d->state = DatasetState::Browse;
    d->current = d->rows.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->rows.empty();
    d->buffer.clear();
    d->dirty.assign(d->fields.size(), false);
    // The version bump invalidates the lookup caches and key indexes that earlier rows built.
    ++d->version;
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });

    // afterOpen runs last, when observers already see the open rows.
    if (afterOpen)
        afterOpen(*this);
}

void Query::close() {
    if (!d->open)
        return;
    d->open = false;
    d->state = DatasetState::Inactive;
    d->rows.clear();
    // shrink_to_fit gives back the memory a large result held.
    d->rows.shrink_to_fit();
    d->buffer.clear();
    d->dirty.assign(d->fields.size(), false);
    d->current = -1;
    d->bof = d->eof = true;
    ++d->version;
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
}

bool Query::isOpen() const {
    return d->open;
}
DatasetState Query::state() const {
    return d->state;
}

bool Query::isEditing() const {
    return d->editing();
}

int Query::recordCount() const {
    d->requireOpen();
    return static_cast<int>(d->rows.size());
}

int Query::recNo() const {
    d->requireOpen();
    // recNo counts from 1, so 0 means there is no current row.
    return d->current + 1;
}

void Query::first() {
    d->requireOpen();
    d->settle();
    d->current = d->rows.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->rows.empty();
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
}

void Query::last() {
    d->requireOpen();
    d->settle();
    // On an empty result, current becomes -1 and both flags are set.
    d->current = static_cast<int>(d->rows.size()) - 1;
    d->eof = true;
    d->bof = d->rows.empty();
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
}

void Query::next() {
    d->requireOpen();
    d->settle();
    // Moving past the end sets eof but keeps the row and sends no notice; bof is set only when
    // there are no rows.
    if (d->current + 1 < static_cast<int>(d->rows.size())) {
        ++d->current;
        d->bof = d->eof = false;
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    } else {
        d->eof = true;
        d->bof = d->rows.empty();
    }
}

void Query::prior() {
    d->requireOpen();
    d->settle();
    if (d->current > 0) {
        --d->current;
        d->bof = d->eof = false;
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    } else {
        d->bof = true;
        d->eof = d->rows.empty();
    }
}

void Query::moveTo(int recNo) {
    d->requireOpen();
    d->settle();
    if (d->rows.empty())
        return;
    // Out-of-range numbers are clamped: with 5 rows, moveTo(0) goes to row 1 and moveTo(9) to row
    // 5. Observers are told even when the row stays the same.
    d->current = std::clamp(recNo, 1, static_cast<int>(d->rows.size())) - 1;
    d->bof = d->eof = false;
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
}

bool Query::eof() const {
    d->requireOpen();
    return d->eof;
}

bool Query::bof() const {
    d->requireOpen();
    return d->bof;
}

bool Query::isEmpty() const {
    d->requireOpen();
    return d->rows.empty();
}

Value Query::valueAt(int row, std::string_view field) const {
    const int f = d->fieldIndex(field);
    if (f < 0)
        d->failNotFound(field);
    // An unknown field throws even on a closed query; a closed query or a row out of range gives
    // null.
    if (!d->open || row < 0 || row >= static_cast<int>(d->rows.size()))
        return Value();
    return d->rowValue(row, static_cast<std::size_t>(f));
}

void Query::disableControls() {
    // Calls nest: controls come back only when every disable has its matching enable.
    ++d->controlsDisabled;
}

void Query::enableControls() {
    // An unmatched enable is ignored, so the count never goes below zero.
    if (d->controlsDisabled == 0)
        return;
    if (--d->controlsDisabled == 0) {
        // On the last enable, observers get a full reset and then the current row, as after open.
        d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    }
}

bool Query::controlsDisabled() const {
    return d->controlsDisabled > 0;
}

void Query::addObserver(QueryObserver* observer) {
    // Null and an observer already added are ignored, so each observer is told only once.
    if (observer &&
        std::find(d->observers.begin(), d->observers.end(), observer) == d->observers.end())
        d->observers.push_back(observer);
}

void Query::removeObserver(QueryObserver* observer) {
    d->observers.erase(std::remove(d->observers.begin(), d->observers.end(), observer),
                       d->observers.end());
}

} // namespace data
