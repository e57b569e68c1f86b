#include "data/Query.h"

#include "data/Connection.h"
#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"
#include "data/SqlText.h"
#include "text/Cp1254.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace data {
namespace {

std::string cutText(const std::string& utf8, int size) {
    if (size <= 0 || utf8.size() <= static_cast<std::size_t>(size))
        return utf8; // never more UTF-16 units than UTF-8 bytes
    std::u16string wide = text::utf8ToUtf16(utf8);
    if (wide.size() <= static_cast<std::size_t>(size))
        return utf8;
    wide.resize(static_cast<std::size_t>(size));
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
        wide.pop_back(); // half a character is no character
    return text::utf16ToUtf8(wide);
}

} // namespace

// --- Impl ------------------------------------------------------------------------------------

void Query::Impl::fail(const std::string& text) const {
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

Value Query::Impl::lookupValue(const std::vector<Value>& values, const LookupSpec& spec) const {
    if (!spec.target || !spec.target->isOpen())
        return Value();
    const Value& key = values[spec.keyIndex];
    if (key.isNull())
        return Value();
    // Many rows share a satellite: keep each key's converted text until the target changes.
    const std::uint64_t targetVersion = spec.target->d->version;
    if (spec.cacheVersion != targetVersion) {
        spec.cache.clear();
        spec.cacheVersion = targetVersion;
    }
    if (key.isInteger()) {
        const auto hit = spec.cache.find(key.integer());
        if (hit != spec.cache.end())
            return hit->second;
    }
    const Value result = spec.target->lookup(spec.targetKeyField, key, spec.resultField);
    Value converted;
    if (!result.isNull()) {
        std::string bytes =
            text::utf8ToCp1254(result.isText() ? result.text() : std::to_string(result.integer()));
        const int size = fields[spec.field]->size();
        if (size > 0 && bytes.size() > static_cast<std::size_t>(size))
            bytes.resize(static_cast<std::size_t>(size));
        converted = Value(text::cp1254ToUtf8(bytes));
    }
    if (key.isInteger())
        spec.cache.emplace(key.integer(), converted);
    return converted;
}

Value Query::Impl::rowValue(int row, std::size_t field) const {
    const bool buffered = row == current && editing();
    const std::vector<Value>& values =
        buffered ? buffer : rows[static_cast<std::size_t>(row)].values;
    if (fields[field]->isLookup()) {
        for (const LookupSpec& spec : lookups)
            if (spec.field == field)
                return lookupValue(values, spec);
        return Value();
    }
    return values[field];
}

Value Query::Impl::currentValue(std::size_t field) const {
    requireOpen();
    if (current < 0)
        return Value();
    return rowValue(current, field);
}

void Query::Impl::setFieldValue(std::size_t field, const Value& v) {
    requireOpen();
    const Field& f = *fields[field];
    if (f.isLookup())
        fail("Field '" + f.name() + "' cannot be modified");
    if (!editing())
        fail("Dataset not in edit or insert mode");

    Value stored;
    if (v.isNull()) {
        stored = Value();
    } else if (isIntegerType(f.type())) {
        if (v.isInteger()) {
            stored = v;
        } else {
            const std::optional<std::int64_t> n = integerFromText(v.text());
            if (!n)
                fail("'" + v.text() + "' is not a valid integer value for field '" + f.name() +
                     "'");
            stored = Value(*n);
        }
    } else {
        stored = Value(cutText(v.isText() ? v.text() : std::to_string(v.integer()), f.size()));
    }
    buffer[field] = std::move(stored);
    dirty[field] = true;
    const int row = current;
    notify([&](QueryObserver& o) { o.rowChanged(self, row); });
}

bool Query::Impl::anyDirty() const {
    return std::find(dirty.begin(), dirty.end(), true) != dirty.end();
}

void Query::Impl::settle() {
    if (!editing())
        return;
    if (anyDirty())
        self.post();
    else
        self.cancel();
}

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
    }

    // Inside the edit transaction the rows are read as the journal leaves them, and the rows it
    // inserted keep their tags, since their rowids are only known at the commit.
    std::optional<Trial> trial;
    std::unordered_map<std::int64_t, std::int64_t> tagOfRowid;
    if (c.level > 0 && !c.journal.empty()) {
        trial.emplace(c.beginTrial());
        for (const JournalEntry& e : c.journal)
            if (e.kind == JournalEntry::Kind::Insert && sameName(e.table, table)) {
                const auto it = trial->tags.find(e.row.tag);
                if (it != trial->tags.end())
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

void Query::Impl::settleCommitted(const TagRowids& tags) {
    if (!open)
        return;
    Connection::Impl& c = conn();
    bool changed = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QueryRow& row = rows[i];
        if (row.ref.tag == 0)
            continue;
        const auto it = tags.find(row.ref.tag);
        if (it == tags.end())
            continue;
        row.ref = RowRef{it->second, 0};
        std::vector<Value> values;
        std::vector<StoredCell> stored;
        try {
            if (!c.readRow(table, row.ref.rowid, boundColumns, boundIntegers, values, &stored))
                continue;
        } catch (const Error&) {
            continue; // the commit is done; the row keeps the values it showed
        }
        for (std::size_t k = 0; k < bound.size(); ++k)
            row.values[bound[k]] = std::move(values[k]);
        row.stored = std::move(stored);
        changed = true;
        const int at = static_cast<int>(i);
        notify([&](QueryObserver& o) { o.rowChanged(self, at); });
    }
    if (changed)
        ++version;
}

int Query::Impl::rowOfRowid(std::int64_t rowid) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].ref.tag == 0 && rows[i].ref.rowid == rowid)
            return static_cast<int>(i);
    return -1;
}

std::vector<StoredValue> Query::Impl::asRead(const QueryRow& row) const {
    std::vector<StoredValue> out;
    out.reserve(bound.size());
    for (const std::size_t f : bound)
        out.push_back(StoredValue::of(row.values[f]));
    for (const StoredCell& cell : row.stored)
        out[cell.column] = cell.value;
    return out;
}

std::string Query::Impl::caption(const QueryRow& row) const {
    std::string text;
    for (const auto& [label, field] : rowNaming) {
        const int f = fieldIndex(field);
        if (f < 0)
            continue;
        Value v = row.values[static_cast<std::size_t>(f)];
        if (fields[static_cast<std::size_t>(f)]->isLookup())
            for (const LookupSpec& spec : lookups)
                if (spec.field == static_cast<std::size_t>(f))
                    v = lookupValue(row.values, spec);
        if (!text.empty())
            text += ", ";
        const std::string shown = v.isText()      ? v.text()
                                  : v.isInteger() ? std::to_string(v.integer())
                                                  : std::string();
        text += label + " \"" + shown + "\"";
    }
    if (text.empty())
        text = "the row with rowid " + std::to_string(row.ref.rowid);
    return text;
}

JournalEntry Query::Impl::changeOf(std::size_t index, JournalEntry::Kind kind) const {
    const QueryRow& row = rows[index];
    JournalEntry entry;
    entry.kind = kind;
    entry.table = table;
    entry.row = row.ref;
    // A row inserted in this transaction is not in the file yet: no other program can change it.
    if (row.ref.tag == 0) {
        entry.readColumns = boundColumns;
        entry.asRead = asRead(row);
        entry.caption = caption(row);
    }
    return entry;
}

void Query::Impl::applyReread(const Reread& reread) {
    const int at = rowOfRowid(reread.rowid);
    if (at < 0) {
        if (!reread.found || !reread.restore)
            return;
        // A row whose delete was dropped comes back where the query's order puts it.
        QueryRow row;
        row.ref = RowRef{reread.rowid, 0};
        row.values.resize(fields.size());
        for (std::size_t k = 0; k < bound.size(); ++k)
            row.values[bound[k]] = reread.values[k];
        row.stored = reread.stored;
        const int place = (reread.after == 0 ? -1 : rowOfRowid(reread.after)) + 1;
        rows.insert(rows.begin() + place, std::move(row));
        if (current >= place)
            ++current;
        else if (current < 0)
            current = place;
        bof = eof = false;
        ++version;
        notify([&](QueryObserver& o) { o.rowInserted(self, place); });
        notify([&](QueryObserver& o) { o.currentChanged(self); });
        return;
    }
    QueryRow& row = rows[static_cast<std::size_t>(at)];
    const bool beingEdited = at == current && state == DatasetState::Edit;
    ++version;
    if (reread.found) {
        for (std::size_t k = 0; k < bound.size(); ++k) {
            row.values[bound[k]] = reread.values[k];
            // A row being edited shows the file's values where nothing was typed.
            if (beingEdited && !dirty[bound[k]])
                buffer[bound[k]] = reread.values[k];
        }
        row.stored = reread.stored;
        notify([&](QueryObserver& o) { o.rowChanged(self, at); });
        return;
    }
    if (beingEdited) {
        state = DatasetState::Browse;
        buffer.clear();
        dirty.assign(fields.size(), false);
        notify([&](QueryObserver& o) { o.stateChanged(self); });
    }
    rows.erase(rows.begin() + at);
    // The current row stays current where it can; where it went, the row that followed it.
    if (at < current || current >= static_cast<int>(rows.size()))
        --current;
    bof = eof = rows.empty();
    notify([&](QueryObserver& o) { o.rowRemoved(self, at); });
    notify([&](QueryObserver& o) { o.currentChanged(self); });
}

std::int64_t Query::Impl::rowBefore(sqlite3* db, std::int64_t rowid) const {
    std::unordered_set<std::int64_t> shown;
    for (const QueryRow& row : rows)
        if (row.ref.tag == 0)
            shown.insert(row.ref.rowid);
    const StatementPtr owned = prepare(db, rowidSql);
    Statement s(db, owned.get());
    std::int64_t before = 0;
    while (s.step()) {
        const std::int64_t r = sqlite3_column_int64(s.get(), 0);
        if (r == rowid)
            return before;
        if (shown.count(r))
            before = r;
    }
    return before;
}

void Query::Impl::closeForConnection() {
    self.close();
}

// --- Query -----------------------------------------------------------------------------------

Query::Query(Connection& connection, std::string name, std::string sql)
    : d(std::make_unique<Impl>(*this, connection, std::move(name), std::move(sql))) {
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
    }
    for (LookupSpec& spec : d->lookups)
        if (spec.target) {
            auto& deps = spec.target->d->dependents;
            deps.erase(std::remove(deps.begin(), deps.end(), this), deps.end());
        }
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

Field& Query::addLookupField(std::string name, std::string keyField, Query& lookup,
                             std::string lookupKeyField, std::string resultField, int size) {
    if (d->open)
        d->fail("Cannot add field '" + name + "' to an open dataset");
    if (d->fieldIndex(name) >= 0)
        d->fail("Duplicate field name '" + name + "'");
    d->fields.push_back(
        std::unique_ptr<Field>(new Field(*this, std::move(name), FieldType::String, size, true)));
    d->fields.back()->index_ = d->fields.size() - 1;
    LookupSpec spec;
    spec.field = d->fields.size() - 1;
    spec.keyField = std::move(keyField);
    spec.target = &lookup;
    spec.targetKeyField = std::move(lookupKeyField);
    spec.resultField = std::move(resultField);
    d->lookups.push_back(std::move(spec));
    lookup.d->dependents.push_back(this);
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

void Query::setRowNaming(std::vector<std::pair<std::string, std::string>> labelledFields) {
    d->rowNaming = std::move(labelledFields);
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

    std::vector<QueryRow> rows;
    d->readRows(rows);

    for (LookupSpec& spec : d->lookups) {
        const int key = d->fieldIndex(spec.keyField);
        if (key < 0)
            d->failNotFound(spec.keyField);
        spec.keyIndex = static_cast<std::size_t>(key);
        if (!spec.target)
            d->fail("The lookup dataset of field '" + d->fields[spec.field]->name() +
                    "' no longer exists");
        spec.target->open();
        spec.target->fieldByName(spec.targetKeyField);
        spec.target->fieldByName(spec.resultField);
    }

    d->rows = std::move(rows);
    d->open = true;
    d->state = DatasetState::Browse;
    d->current = d->rows.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->rows.empty();
    d->buffer.clear();
    d->dirty.assign(d->fields.size(), false);
    ++d->version;
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });

    if (afterOpen)
        afterOpen(*this);
}

void Query::close() {
    if (!d->open)
        return;
    d->open = false;
    d->state = DatasetState::Inactive;
    d->rows.clear();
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
    d->current = static_cast<int>(d->rows.size()) - 1;
    d->eof = true;
    d->bof = d->rows.empty();
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
}

void Query::next() {
    d->requireOpen();
    d->settle();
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

void Query::edit() {
    d->requireOpen();
    if (d->editing())
        return;
    if (d->rows.empty()) {
        insert(); // nothing to edit: writing into an empty dataset adds a row
        return;
    }
    d->buffer = d->rows[static_cast<std::size_t>(d->current)].values;
    d->dirty.assign(d->fields.size(), false);
    d->state = DatasetState::Edit;
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
}

void Query::insert() {
    d->requireOpen();
    d->settle();
    const int at = d->current < 0 ? 0 : d->current;
    QueryRow row;
    row.values.resize(d->fields.size());
    d->rows.insert(d->rows.begin() + at, std::move(row));
    d->current = at;
    d->buffer.assign(d->fields.size(), Value());
    d->dirty.assign(d->fields.size(), false);
    d->state = DatasetState::Insert;
    d->bof = d->eof = false;
    ++d->version;
    d->notify([&](QueryObserver& o) { o.rowInserted(*this, at); });
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
}

void Query::post() {
    d->requireOpen();
    if (!d->editing())
        return;
    if (d->state == DatasetState::Edit && !d->anyDirty()) {
        d->state = DatasetState::Browse;
        d->buffer.clear();
        d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
        return;
    }
    if (!d->hasRowid)
        d->fail("Cannot modify a read-only dataset");

    const auto at = static_cast<std::size_t>(d->current);
    JournalEntry entry;
    if (d->state == DatasetState::Insert) {
        entry.kind = JournalEntry::Kind::Insert;
        entry.table = d->table;
    } else {
        entry = d->changeOf(at, JournalEntry::Kind::Update);
    }
    for (std::size_t k = 0; k < d->bound.size(); ++k) {
        const std::size_t f = d->bound[k];
        if (!d->dirty[f])
            continue;
        entry.columns.push_back(d->boundColumns[k]);
        entry.values.push_back(d->buffer[f]);
    }

    // On failure the exception leaves the row in its state, with its values.
    WrittenRow written = d->conn().write(std::move(entry), d->boundColumns, d->boundIntegers);

    if (written.done) {
        QueryRow& row = d->rows[at];
        row.ref = written.ref;
        if (written.found) {
            for (std::size_t k = 0; k < d->bound.size(); ++k)
                d->buffer[d->bound[k]] = std::move(written.values[k]);
            row.stored = std::move(written.stored);
        } else {
            row.stored.clear();
        }
        row.values = std::move(d->buffer);
        ++d->version;
    }
    // Not done: another program changed the row, and the edit goes; the row is read again below.
    d->buffer.clear();
    d->dirty.assign(d->fields.size(), false);
    d->state = DatasetState::Browse;
    const int changed = d->current;
    d->notify([&](QueryObserver& o) { o.rowChanged(*this, changed); });
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    if (!written.conflicts.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
}

void Query::cancel() {
    d->requireOpen();
    if (d->state == DatasetState::Edit) {
        const bool changed = d->anyDirty();
        d->state = DatasetState::Browse;
        d->buffer.clear();
        d->dirty.assign(d->fields.size(), false);
        const int at = d->current;
        if (changed)
            d->notify([&](QueryObserver& o) { o.rowChanged(*this, at); });
        d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    } else if (d->state == DatasetState::Insert) {
        const int at = d->current;
        d->rows.erase(d->rows.begin() + at);
        d->state = DatasetState::Browse;
        d->buffer.clear();
        d->dirty.assign(d->fields.size(), false);
        d->current = d->rows.empty() ? -1 : std::min(at, static_cast<int>(d->rows.size()) - 1);
        d->bof = d->eof = d->rows.empty();
        ++d->version;
        d->notify([&](QueryObserver& o) { o.rowRemoved(*this, at); });
        d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    }
}

void Query::remove() {
    d->requireOpen();
    if (d->state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (d->state == DatasetState::Edit)
        cancel();
    if (d->rows.empty())
        d->fail("Cannot perform this operation on an empty dataset");
    if (!d->hasRowid)
        d->fail("Cannot modify a read-only dataset");

    const int at = d->current;
    const WrittenRow written = d->conn().write(
        d->changeOf(static_cast<std::size_t>(at), JournalEntry::Kind::Delete), {}, {});
    if (written.done) {
        d->rows.erase(d->rows.begin() + at);
        d->current = d->rows.empty() ? -1 : std::min(at, static_cast<int>(d->rows.size()) - 1);
        d->bof = d->eof = d->rows.empty();
        ++d->version;
        d->notify([&](QueryObserver& o) { o.rowRemoved(*this, at); });
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    }
    if (!written.conflicts.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
}

void Query::removeRows(std::vector<int> rows) {
    d->requireOpen();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;
    if (rows.front() < 0 || rows.back() >= static_cast<int>(d->rows.size()))
        d->fail("Row index " + std::to_string(rows.front() < 0 ? rows.front() : rows.back()) +
                " is out of range");

    if (d->editing()) {
        const int at = d->current;
        const std::size_t before = d->rows.size();
        const auto it = std::lower_bound(rows.begin(), rows.end(), at);
        if (it != rows.end() && *it == at)
            cancel(); // its changes go with it; a new row is only dropped
        else
            d->settle(); // kept: posted when modified (a refusal stops here), else cancelled
        if (d->rows.size() < before) {
            // The new row was dropped: it is no longer there to delete, and the rows after it
            // moved up by one.
            const auto stays = std::lower_bound(rows.begin(), rows.end(), at);
            if (stays != rows.end() && *stays == at)
                rows.erase(stays);
            for (int& r : rows)
                if (r > at)
                    --r;
            if (rows.empty())
                return;
        }
    }
    if (!d->hasRowid)
        d->fail("Cannot modify a read-only dataset");

    std::vector<JournalEntry> entries;
    entries.reserve(rows.size());
    for (const int r : rows)
        entries.push_back(d->changeOf(static_cast<std::size_t>(r), JournalEntry::Kind::Delete));
    // On failure nothing is deleted, here or in the database (or the journal).
    const WrittenRow written = d->conn().deleteRows(std::move(entries));
    if (!written.done)
        Connection::Impl::raiseConflicts(written.conflicts, false);

    // One pass: the rows that stay move up over the ones that go.
    const int current = d->current;
    int goneBeforeCurrent = 0;
    std::size_t kept = 0;
    auto next = rows.begin();
    for (std::size_t i = 0; i < d->rows.size(); ++i) {
        if (next != rows.end() && *next == static_cast<int>(i)) {
            ++next;
            if (static_cast<int>(i) < current)
                ++goneBeforeCurrent;
            continue;
        }
        if (kept != i)
            d->rows[kept] = std::move(d->rows[i]);
        ++kept;
    }
    d->rows.erase(d->rows.begin() + static_cast<std::ptrdiff_t>(kept), d->rows.end());
    // The current row where it stayed; where it went, the row that followed it (or the last).
    const int size = static_cast<int>(d->rows.size());
    d->current = size == 0 ? -1 : std::min(current - goneBeforeCurrent, size - 1);
    d->bof = d->eof = d->rows.empty();
    ++d->version;
    if (rows.size() == 1) {
        const int at = rows.front();
        d->notify([&](QueryObserver& o) { o.rowRemoved(*this, at); });
    } else {
        d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
    }
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    if (!written.conflicts.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
}

bool Query::modified() const {
    return d->editing() && d->anyDirty();
}

Value Query::valueAt(int row, std::string_view field) const {
    const int f = d->fieldIndex(field);
    if (f < 0)
        d->failNotFound(field);
    if (!d->open || row < 0 || row >= static_cast<int>(d->rows.size()))
        return Value();
    return d->rowValue(row, static_cast<std::size_t>(f));
}

Value Query::lookup(std::string_view keyField, const Value& key,
                    std::string_view resultField) const {
    const int kf = d->fieldIndex(keyField);
    if (kf < 0)
        d->failNotFound(keyField);
    const int rf = d->fieldIndex(resultField);
    if (rf < 0)
        d->failNotFound(resultField);
    if (!d->open || key.isNull())
        return Value();
    const auto keyField_ = static_cast<std::size_t>(kf);
    const auto resultField_ = static_cast<std::size_t>(rf);

    auto resultOf = [&](std::size_t row) -> Value {
        const std::vector<Value>& values = d->rows[row].values;
        if (d->fields[resultField_]->isLookup())
            for (const LookupSpec& spec : d->lookups)
                if (spec.field == resultField_)
                    return d->lookupValue(values, spec);
        return values[resultField_];
    };

    // Integer keys go through an index that lives until the rows change: the grid asks for
    // every row's lookup, and a scan each time would make that quadratic.
    if (key.isInteger() && !d->fields[keyField_]->isLookup()) {
        Impl::KeyIndex& index = d->keyIndex;
        if (!index.valid || index.version != d->version || index.field != keyField_) {
            index.rowOf.clear();
            for (std::size_t i = 0; i < d->rows.size(); ++i) {
                const Value& v = d->rows[i].values[keyField_];
                if (v.isInteger())
                    index.rowOf.emplace(v.integer(), i); // the first row with a key wins
            }
            index.valid = true;
            index.version = d->version;
            index.field = keyField_;
        }
        const auto it = index.rowOf.find(key.integer());
        return it == index.rowOf.end() ? Value() : resultOf(it->second);
    }
    for (std::size_t i = 0; i < d->rows.size(); ++i)
        if (d->rows[i].values[keyField_] == key)
            return resultOf(i);
    return Value();
}

void Query::disableControls() {
    ++d->controlsDisabled;
}

void Query::enableControls() {
    if (d->controlsDisabled == 0)
        return;
    if (--d->controlsDisabled == 0) {
        d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
        d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    }
}

bool Query::controlsDisabled() const {
    return d->controlsDisabled > 0;
}

void Query::addObserver(QueryObserver* observer) {
    if (observer &&
        std::find(d->observers.begin(), d->observers.end(), observer) == d->observers.end())
        d->observers.push_back(observer);
}

void Query::removeObserver(QueryObserver* observer) {
    d->observers.erase(std::remove(d->observers.begin(), d->observers.end(), observer),
                       d->observers.end());
}

} // namespace data
