/*
 * Edits a query's rows through an edit buffer copied from the current row, with one dirty flag per
 * field. setFieldValue fills the buffer; post turns the dirty bound columns into an insert or
 * update entry; remove and removeRows build delete entries through changeOf; the connection writes
 * them. Each method then brings the row vector, the current index, bof/eof and version in line
 * with what was written, and tells observers. Conflicts the connection reports are mostly raised
 * only after that, so views already show the final rows. settle() is the shared rule for leaving
 * an edit: post when anything was written, cancel otherwise.
 */
#include "data/Query.h"

#include "data/Connection.h"
#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"
#include "text/Cp1254.h"

#include <algorithm>
#include <optional>

// Editing the rows of a query: the edit buffer, and the changes written for a post or a delete.

namespace data {
namespace {

// Cuts text to at most `size` UTF-16 units and returns it as UTF-8; a size of zero or less means
// no limit. For example, "Türksat" is 8 bytes but 7 units: with size 7 the byte test fails, the
// unit test passes, and the text comes back whole; with size 3 it becomes "Tür".
std::string cutText(const std::string& utf8, int size) {
    if (size <= 0 || utf8.size() <= static_cast<std::size_t>(size))
        return utf8; // never more UTF-16 units than UTF-8 bytes
    std::u16string wide = text::utf8ToUtf16(utf8);
    if (wide.size() <= static_cast<std::size_t>(size))
        return utf8;
    wide.resize(static_cast<std::size_t>(size));
    // Dropping the high surrogate can leave the result one unit shorter than `size`.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
        wide.pop_back(); // half a character is no character
    return text::utf16ToUtf8(wide);
}

} // namespace

// Requires an open query, a field that is not a lookup, and edit or insert state. NULL clears the
// field. Integer fields take integers or text that integerFromText parses, and fail with the field
// named otherwise. Other fields store text, with integers written as decimal text, cut to the
// field's size.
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
        // An integer 123 written into a text field of size 2 is stored as "12".
        stored = Value(cutText(v.isText() ? v.text() : std::to_string(v.integer()), f.size()));
    }
    buffer[field] = std::move(stored);
    // The flag is what post() sends and modified() reports, so writing the value the field already
    // holds still counts as a change.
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

// Gives the values as read for each bound field, in bound order; cells in row.stored replace their
// column's entry. The connection compares these with the file to tell whether another program
// changed the row.
std::vector<StoredValue> Query::Impl::asRead(const QueryRow& row) const {
    std::vector<StoredValue> out;
    out.reserve(bound.size());
    for (const std::size_t f : bound)
        out.push_back(StoredValue::of(row.values[f]));
    for (const StoredCell& cell : row.stored)
        out[cell.column] = cell.value;
    return out;
}

// Parts whose field the query lacks are skipped; the rest are joined by ", ", as in satellite "A",
// transponder "B". When no part applies, the rowid caption is used.
std::string Query::Impl::caption(const QueryRow& row) const {
    const auto shown = [&](const std::string& field) -> std::optional<std::string> {
        const int f = fieldIndex(field);
        if (f < 0)
            return std::nullopt;
        const Value v = fieldValue(row.values, static_cast<std::size_t>(f));
        // NULL and other kinds show as empty text, so they count as "no name" and bring in
        // besideEmpty.
        return v.isText() ? v.text() : v.isInteger() ? std::to_string(v.integer()) : std::string();
    };
    std::string text;
    for (const RowNamingPart& part : rowNaming) {
        const std::optional<std::string> value = shown(part.field);
        if (!value)
            continue;
        if (!text.empty())
            text += ", ";
        text += part.label + " \"" + *value + "\"";
        if (!value->empty() || part.besideEmpty.field.empty())
            continue;
        // Rows without a name would all read alike.
        const std::optional<std::string> key = shown(part.besideEmpty.field);
        if (key && !key->empty())
            text += " (" + part.besideEmpty.label + " " + *key + ")";
    }
    if (text.empty())
        text = rowidCaption(row.ref);
    return text;
}

std::string Query::Impl::caption(const JournalEntry& entry) const {
    QueryRow row;
    row.ref = entry.row;
    row.values.resize(fields.size());
    // Read values only line up with `bound` when the entry was read with this query's column list.
    if (entry.readColumns == boundColumns && !entry.asRead.empty()) {
        for (std::size_t k = 0; k < bound.size(); ++k)
            row.values[bound[k]] = entry.asRead[k].shown(boundIntegers[k]);
    } else {
        // A row inserted in this transaction: named by what it inserts.
        for (std::size_t k = 0; k < bound.size(); ++k)
            for (std::size_t c = 0; c < entry.columns.size(); ++c)
                if (entry.columns[c] == boundColumns[k])
                    row.values[bound[k]] = entry.values[c];
    }
    return caption(row);
}

// Only rows whose tag is 0 carry the bound columns and their read values for the connection to
// check, with this query as origin; other rows carry no check.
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
        entry.origin = &self;
    }
    return entry;
}

// Nothing happens when already editing. The buffer starts as a full copy of the current row,
// lookup fields included.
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

// settle() runs first, so an open edit is posted or cancelled; a refused post throws before any
// row is added.
void Query::insert() {
    d->requireOpen();
    d->settle();
    // current is -1 only when there are no rows. With current 2 of 5 rows, the new row goes to
    // index 2 and the old rows 2..4 move to 3..5.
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
    // An unchanged edit ends without a write and without rowChanged.
    if (d->state == DatasetState::Edit && !d->anyDirty()) {
        d->state = DatasetState::Browse;
        d->buffer.clear();
        d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
        return;
    }
    // Without a rowid the row cannot be addressed in the table.
    if (!d->hasRowid)
        d->fail("Cannot modify a read-only dataset");

    const auto at = static_cast<std::size_t>(d->current);
    JournalEntry entry;
    // An insert carries no read values, because there is no earlier state of the row to compare.
    if (d->state == DatasetState::Insert) {
        entry.kind = JournalEntry::Kind::Insert;
        entry.table = d->table;
        entry.origin = this; // a kept insert the file refuses later is named by what it inserts
    } else {
        entry = d->changeOf(at, JournalEntry::Kind::Update);
    }
    // Only bound fields written since edit() or insert() become columns, so an insert sets just
    // the typed columns.
    for (std::size_t k = 0; k < d->bound.size(); ++k) {
        const std::size_t f = d->bound[k];
        if (!d->dirty[f])
            continue;
        entry.columns.push_back(d->boundColumns[k]);
        entry.values.push_back(d->buffer[f]);
        // Writing the column that aliases the rowid moves the row to a new rowid, and the entry
        // says so.
        if (entry.kind == JournalEntry::Kind::Update && !d->rowidAlias.empty() &&
            d->boundColumns[k] == d->rowidAlias)
            entry.movesRowid = true;
    }

    // On failure the exception leaves the row in its state, with its values.
    WrittenRow written = d->conn().write(std::move(entry), d->boundColumns, d->boundIntegers);

    // This throws before any local change, so the row stays in edit or insert state with its
    // buffer.
    if (!written.done && !written.conflicts.ownRefusal.empty()) {
        // Refused by the file, and other changes met on the way dropped: the row stays as typed.
        Connection::Impl::raiseConflicts(written.conflicts, false);
    }
    // When the connection read the row back, its values replace the buffer, so values set by the
    // database (a trigger's ID) show.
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
        // The row keeps its index for now; unplaced marks it as not yet sorted into the query's
        // order.
        row.unplaced = true;
        ++d->version;
    }
    // Not done: another program changed the row, and the edit goes; the row is read again below.
    d->buffer.clear();
    d->dirty.assign(d->fields.size(), false);
    d->state = DatasetState::Browse;
    const int changed = d->current;
    d->notify([&](QueryObserver& o) { o.rowChanged(*this, changed); });
    d->notify([&](QueryObserver& o) { o.stateChanged(*this); });
    if (written.done && written.ref.tag == 0)
        d->dropRowsShownAs(written.ref.rowid, d->current);
    // Raised only after the row is back in browse state and observers were told.
    if (!written.conflicts.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
}

// Does nothing in browse state. In edit state rowChanged is sent only if fields were written,
// because a view showed the buffer.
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
        // The placeholder row goes; the one after it becomes current, or the last. For example, if
        // the new row was at index 4 of 5, four rows remain and current becomes min(4, 3) = 3.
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
    // The edit is cancelled first, so the delete is checked against the values as read, not typed
    // ones.
    if (d->state == DatasetState::Edit)
        cancel();
    if (d->rows.empty())
        d->fail("Cannot perform this operation on an empty dataset");
    if (!d->hasRowid)
        d->fail("Cannot modify a read-only dataset");

    const int at = d->current;
    const WrittenRow written = d->conn().write(
        d->changeOf(static_cast<std::size_t>(at), JournalEntry::Kind::Delete), {}, {});
    // When the write was not done, the row stays; the conflict raised below reads it again.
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
    // Sorting and dropping repeats make "any order, repeats once" hold, and they also let the
    // range check look only at the ends.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;
    // The message names the lowest negative index, or else the highest index past the end.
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
        // The count drops only when an inserted row was cancelled. With rows {1,3,5} and a new row
        // at 3 dropped, 3 leaves the list and 5 becomes 4, giving {1,4}.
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
    WrittenRow written = d->conn().deleteRows(std::move(entries));
    // A refusal by the file throws before any local change, so nothing is deleted.
    if (!written.conflicts.ownRefusal.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
    // A row that another program changed meanwhile stays: it is read again below.
    const std::size_t asked = rows.size();
    // Rows named among the conflicts (same rowid, tag and table) stay and are taken out of the
    // deletion.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](int r) {
                                  const RowRef& ref = d->rows[static_cast<std::size_t>(r)].ref;
                                  return std::any_of(written.conflicts.rows.begin(),
                                                     written.conflicts.rows.end(),
                                                     [&](const StaleRow& stale) {
                                                         return stale.ref.rowid == ref.rowid &&
                                                                stale.ref.tag == ref.tag &&
                                                                sameName(stale.table, d->table);
                                                     });
                              }),
               rows.end());
    // The count of rows that were deleted anyway is set only when several were asked for and some
    // of them stay.
    if (rows.size() < asked && asked > 1)
        written.conflicts.deletedOthers = static_cast<int>(rows.size());
    // When every row stays, the conflicts are raised at once and the rows are left as they are.
    if (rows.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);

    // One pass: the rows that stay move up over the ones that go.
    const int current = d->current;
    // With 6 rows, deleting {1,4} while current is 4: one row went before it, so current becomes
    // min(4 - 1, 3) = 3, which was old index 5, the row that followed.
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
    // A single row is reported by its index as it was before the deletion; several rows make views
    // read everything again.
    if (rows.size() == 1) {
        const int at = rows.front();
        d->notify([&](QueryObserver& o) { o.rowRemoved(*this, at); });
    } else {
        d->notify([&](QueryObserver& o) { o.rowsReset(*this); });
    }
    d->notify([&](QueryObserver& o) { o.currentChanged(*this); });
    // The remaining conflicts are raised last, after the rows and views are up to date.
    if (!written.conflicts.empty())
        Connection::Impl::raiseConflicts(written.conflicts, false);
}

// Always false in browse state, whatever the flags hold.
bool Query::modified() const {
    return d->editing() && d->anyDirty();
}

} // namespace data
