#include "data/Query.h"

#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"
#include "data/SqlText.h"

#include <unordered_map>
#include <unordered_set>

// Rows of a query read again from the file and put where the query's order puts them: after a
// commit (the rows it wrote) and after a conflict (rows another program changed or deleted).

namespace data {

namespace {

// The row's value of read column k as the file stored it when the row was read.
StoredValue storedAt(const QueryRow& row, const std::vector<std::size_t>& bound, std::size_t k) {
    for (const StoredCell& cell : row.stored)
        if (cell.column == k)
            return cell.value;
    return StoredValue::of(row.values[bound[k]]);
}

} // namespace

void Query::Impl::settleCommitted(const std::vector<JournalEntry>& committed,
                                  const Landed& landed) {
    if (!open || !hasRowid)
        return;
    Connection::Impl& c = conn();
    const OrderBy order = orderBy(sql);
    bool moves = false;
    std::unordered_set<std::int64_t> writtenRowids, insertedTags;
    for (const JournalEntry& entry : committed) {
        if (!sameName(entry.table, table))
            continue;
        if (entry.kind == JournalEntry::Kind::Insert) {
            insertedTags.insert(entry.row.tag);
            moves = true;
        } else if (entry.kind == JournalEntry::Kind::Update) {
            const auto moved = landed.moved.find(entry.row.rowid);
            writtenRowids.insert(moved == landed.moved.end() ? entry.row.rowid : moved->second);
            for (const std::string& column : entry.columns)
                moves = moves || order.mayName(column);
        }
    }
    if (writtenRowids.empty() && insertedTags.empty())
        return;

    // Rows inserted in the transaction learn their rowids and are read again (the file's
    // triggers may have given them values). A row still shown under such a rowid was deleted
    // by another program meanwhile (the file gave its rowid to the new row): it goes.
    bool changed = false;
    std::unordered_set<std::int64_t> arrived; // the rowids of the inserted rows
    for (QueryRow& row : rows) {
        if (row.ref.tag == 0) {
            // A row that its update gave another rowid follows it.
            if (const auto moved = landed.moved.find(row.ref.rowid); moved != landed.moved.end())
                row.ref.rowid = moved->second;
            continue;
        }
        if (!insertedTags.count(row.ref.tag))
            continue;
        const auto it = landed.tags.find(row.ref.tag);
        if (it == landed.tags.end())
            continue;
        row.ref = RowRef{it->second, 0};
        arrived.insert(it->second);
        writtenRowids.insert(it->second);
    }
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        const QueryRow& row = rows[static_cast<std::size_t>(i)];
        if (row.ref.tag == 0 && arrived.count(row.ref.rowid) && !row.unplaced &&
            !(state == DatasetState::Insert && i == current))
            removeRowAt(i);
    }
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QueryRow& row = rows[i];
        if (row.ref.tag != 0 || !writtenRowids.count(row.ref.rowid) ||
            (state == DatasetState::Insert && static_cast<int>(i) == current))
            continue;
        // The row being edited keeps its place until it is posted and committed.
        if (editing() && static_cast<int>(i) == current)
            continue;
        row.unplaced = false;
        written.push_back(i);
        if (!arrived.count(row.ref.rowid))
            continue;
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
    if (!moves)
        return;
    try {
        place(std::move(written), {});
    } catch (const Error&) {
        // The commit is done; the rows keep their places until the query is opened again.
    }
}

int Query::Impl::rowOfRowid(std::int64_t rowid) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].ref.tag == 0 && rows[i].ref.rowid == rowid &&
            !(state == DatasetState::Insert && static_cast<int>(i) == current))
            return static_cast<int>(i);
    return -1;
}

int Query::Impl::rowOfRef(const RowRef& ref) const {
    if (ref.tag == 0)
        return rowOfRowid(ref.rowid);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].ref.tag == ref.tag)
            return static_cast<int>(i);
    return -1;
}

void Query::Impl::removeRowAt(int at) {
    if (at == current && editing()) {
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
    ++version;
    notify([&](QueryObserver& o) { o.rowRemoved(self, at); });
    notify([&](QueryObserver& o) { o.currentChanged(self); });
}

void Query::Impl::applyRereads(const std::vector<const Reread*>& rereads) {
    // The rows gone from the file first, the last first, so that the other indexes hold.
    std::vector<int> gone;
    for (const Reread* r : rereads) {
        const int at = rowOfRef(r->ref);
        if (at >= 0 && !r->found)
            gone.push_back(at);
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        removeRowAt(*it);

    std::vector<std::size_t> changed;
    std::vector<QueryRow> added;
    for (const Reread* r : rereads) {
        if (!r->found)
            continue;
        const int at = rowOfRef(r->ref);
        if (at < 0) {
            if (!r->restore)
                continue;
            // A row whose delete was dropped comes back.
            QueryRow row;
            row.ref = r->ref;
            row.values.resize(fields.size());
            for (std::size_t k = 0; k < bound.size(); ++k)
                row.values[bound[k]] = r->values[k];
            row.stored = r->stored;
            added.push_back(std::move(row));
            continue;
        }
        QueryRow& row = rows[static_cast<std::size_t>(at)];
        const bool beingEdited = at == current && state == DatasetState::Edit;
        for (std::size_t k = 0; k < bound.size(); ++k) {
            row.values[bound[k]] = r->values[k];
            // A row being edited shows the file's values where nothing was typed.
            if (beingEdited && !dirty[bound[k]])
                buffer[bound[k]] = r->values[k];
        }
        row.stored = r->stored;
        row.unplaced = false;
        ++version;
        notify([&](QueryObserver& o) { o.rowChanged(self, at); });
        // The row being edited stays where it is while it is edited.
        if (!beingEdited)
            changed.push_back(static_cast<std::size_t>(at));
    }
    try {
        place(std::move(changed), std::move(added));
    } catch (const Error&) {
        // The file could not be read for the order (locked, say): the rows stay where they are,
        // and the conflict is still reported.
    }
}

void Query::Impl::place(std::vector<std::size_t> moving, std::vector<QueryRow> added) {
    if ((moving.empty() && added.empty()) || !hasRowid)
        return;
    const std::size_t n = rows.size();
    std::vector<bool> isMoving(n, false);
    for (const std::size_t i : moving)
        isMoving[i] = true;
    const int inserting = state == DatasetState::Insert ? current : -1;

    // The file's order: each shown row's rank in it, and whether a row that stays shows what
    // the file holds (only such rows tell where the others go).
    std::unordered_map<std::int64_t, std::size_t> shownAt, addedAt;
    for (std::size_t i = n; i-- > 0;)
        if (rows[i].ref.tag == 0 && static_cast<int>(i) != inserting)
            shownAt[rows[i].ref.rowid] = i; // the first row with a rowid wins
    for (std::size_t j = 0; j < added.size(); ++j)
        addedAt[added[j].ref.rowid] = j;
    constexpr std::int64_t kNone = -1;
    std::vector<std::int64_t> rank(n, kNone), addedRank(added.size(), kNone);
    std::vector<bool> anchor(n, false);
    {
        Connection::Impl& c = conn();
        Statement s(c.db.get(), c.statement(rowidSql));
        std::int64_t r = 0;
        while (s.step()) {
            const std::int64_t rowid = sqlite3_column_int64(s.get(), 0);
            if (const auto it = shownAt.find(rowid); it != shownAt.end()) {
                const std::size_t i = it->second;
                rank[i] = r;
                if (!isMoving[i] && !rows[i].unplaced) {
                    bool same = true;
                    for (std::size_t k = 0; k < bound.size() && same; ++k)
                        same = StoredValue::fromColumn(s.get(), boundResult[k]) ==
                               storedAt(rows[i], bound, k);
                    anchor[i] = same;
                }
            } else if (const auto a = addedAt.find(rowid); a != addedAt.end()) {
                addedRank[a->second] = r;
            }
            ++r;
        }
    }

    // The rows to place in the file's order; a moving row the file no longer orders stays.
    struct Item {
        bool isAdded;
        std::size_t index;
        std::int64_t rank;
    };
    std::vector<Item> placing;
    for (const std::size_t i : moving)
        if (rank[i] != kNone)
            placing.push_back({false, i, rank[i]});
        else
            isMoving[i] = false;
    for (std::size_t j = 0; j < added.size(); ++j)
        placing.push_back({true, j, addedRank[j] == kNone ? INT64_MAX : addedRank[j]});
    std::stable_sort(placing.begin(), placing.end(),
                     [](const Item& a, const Item& b) { return a.rank < b.rank; });

    // Each placed row goes right before the first row that stays, shows the file and follows
    // it in the file's order.
    std::vector<Item> order;
    order.reserve(n + added.size());
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (isMoving[i])
            continue;
        if (anchor[i])
            while (p < placing.size() && placing[p].rank < rank[i])
                order.push_back(placing[p++]);
        order.push_back({false, i, rank[i]});
    }
    while (p < placing.size())
        order.push_back(placing[p++]);

    bool same = added.empty();
    for (std::size_t i = 0; same && i < n; ++i)
        same = !order[i].isAdded && order[i].index == i;
    if (same)
        return;

    std::vector<QueryRow> placed;
    placed.reserve(order.size());
    int newCurrent = current;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Item& item = order[i];
        if (!item.isAdded && static_cast<int>(item.index) == current)
            newCurrent = static_cast<int>(i);
        // A row that stays keeps its mark; a placed row is where the order puts it.
        const bool unplaced = !item.isAdded && !isMoving[item.index] && rows[item.index].unplaced;
        placed.push_back(std::move(item.isAdded ? added[item.index] : rows[item.index]));
        placed.back().unplaced = unplaced;
    }
    rows = std::move(placed);
    current = rows.empty() ? -1 : (newCurrent < 0 ? 0 : newCurrent);
    bof = eof = rows.empty();
    ++version;
    notify([&](QueryObserver& o) { o.rowsReset(self); });
    notify([&](QueryObserver& o) { o.currentChanged(self); });
}

} // namespace data
