#include "data/Query.h"

#include "data/Error.h"
#include "data/QueryImpl.h"

#include <unordered_set>

// Rows of a query read again from the file: after a commit (the rows it inserted) and after a
// conflict (rows another program changed or deleted).

namespace data {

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

} // namespace data
