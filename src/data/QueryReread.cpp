#include "data/Query.h"

#include "data/Error.h"
#include "data/Names.h"
#include "data/QueryImpl.h"
#include "data/SqlText.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Rows of a query read again from the file and put where the query's order puts them: after a
// commit (the rows it wrote) and after a conflict (rows another program changed or deleted).

namespace data {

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
    for (const QueryRow& row : rows)
        if (row.ref.tag != 0 && insertedTags.count(row.ref.tag))
            if (const auto it = landed.tags.find(row.ref.tag); it != landed.tags.end())
                arrived.insert(it->second);
    for (const std::int64_t rowid : arrived)
        dropRowsShownAs(rowid, -1); // the new rows still go by their tags here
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
        writtenRowids.insert(it->second);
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
    // Only where the commit can have moved a row, or rows were placed while some of these stood
    // unplaced: placing compares every row (and in the file's order, reads the file).
    if (!moves && !placedPastUnplaced)
        return;
    placedPastUnplaced = false;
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

void Query::Impl::dropRowsShownAs(std::int64_t rowid, int except) {
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i)
        if (i != except && rows[static_cast<std::size_t>(i)].ref.tag == 0 &&
            rows[static_cast<std::size_t>(i)].ref.rowid == rowid &&
            !(state == DatasetState::Insert && i == current))
            removeRowAt(i);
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
        changed.push_back(static_cast<std::size_t>(at));
    }
    try {
        place(std::move(changed), std::move(added));
    } catch (const Error&) {
        // The file could not be read for the order (locked, say): the rows stay where they are,
        // and the conflict is still reported.
    }
}

namespace {

int compareText(const std::string& a, const std::string& b, OrderKey::Collation collation) {
    // By the bytes (memcmp), as SQLite compares texts.
    const auto bytes = [](std::string_view x, std::string_view y) {
        const int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    if (collation == OrderKey::Collation::Binary)
        return bytes(a, b);
    std::string_view x = a, y = b;
    if (collation == OrderKey::Collation::Rtrim) {
        while (!x.empty() && x.back() == ' ')
            x.remove_suffix(1);
        while (!y.empty() && y.back() == ' ')
            y.remove_suffix(1);
        return bytes(x, y);
    }
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const auto cx = static_cast<unsigned char>(asciiLower(x[i]));
        const auto cy = static_cast<unsigned char>(asciiLower(y[i]));
        if (cx != cy)
            return cx < cy ? -1 : 1;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// SQLite's order of two cells: NULL, then numbers, then texts.
int compareCells(const Value& a, const Value& b, OrderKey::Collation collation) {
    const auto rank = [](const Value& v) { return v.isNull() ? 0 : v.isInteger() ? 1 : 2; };
    if (rank(a) != rank(b))
        return rank(a) < rank(b) ? -1 : 1;
    if (a.isInteger())
        return a.integer() < b.integer() ? -1 : a.integer() > b.integer() ? 1 : 0;
    if (a.isText())
        return compareText(a.text(), b.text(), collation);
    return 0;
}

} // namespace

void Query::Impl::readOrderKeys(sqlite3* db) {
    orderKeys.clear();
    if (!hasRowid)
        return;
    for (const OrderBy::Term& term : orderBy(sql).terms) {
        const auto column =
            std::find_if(boundColumns.begin(), boundColumns.end(),
                         [&](const std::string& c) { return sameName(c, term.column); });
        std::string collation = term.collation;
        const char* declared = nullptr;
        if (column != boundColumns.end() && collation.empty() &&
            sqlite3_table_column_metadata(db, nullptr, table.c_str(), column->c_str(), nullptr,
                                          &declared, nullptr, nullptr, nullptr) == SQLITE_OK &&
            declared)
            collation = declared;
        OrderKey key;
        key.descending = term.descending;
        key.nulls = term.nulls;
        bool known = column != boundColumns.end();
        if (collation.empty() || sameName(collation, "binary"))
            key.collation = OrderKey::Collation::Binary;
        else if (sameName(collation, "nocase"))
            key.collation = OrderKey::Collation::Nocase;
        else if (sameName(collation, "rtrim"))
            key.collation = OrderKey::Collation::Rtrim;
        else
            known = false;
        if (!known) {
            // A column no field reads, or a collation of its own: the file's order decides.
            orderKeys.clear();
            return;
        }
        key.field = bound[static_cast<std::size_t>(column - boundColumns.begin())];
        orderKeys.push_back(key);
    }
}

int Query::Impl::compareByOrder(const std::vector<Value>& a, const std::vector<Value>& b) const {
    for (const OrderKey& key : orderKeys) {
        const Value& x = a[key.field];
        const Value& y = b[key.field];
        if (key.nulls != 0 && x.isNull() != y.isNull())
            return x.isNull() == (key.nulls == 1) ? -1 : 1;
        int c = compareCells(x, y, key.collation);
        if (key.descending)
            c = -c;
        if (c != 0)
            return c;
    }
    return 0;
}

void Query::Impl::place(std::vector<std::size_t> moving, std::vector<QueryRow> added) {
    if ((moving.empty() && added.empty()) || !hasRowid)
        return;
    const std::size_t n = rows.size();
    std::vector<bool> isMoving(n, false);
    for (const std::size_t i : moving)
        isMoving[i] = true;
    const int inserting = state == DatasetState::Insert ? current : -1;

    // A row to place, and its rank in the file's order where that decides.
    struct Item {
        bool isAdded;
        std::size_t index;
        std::int64_t rank;
    };
    std::vector<Item> placing;
    // The rows that stay and tell where the others go.
    std::vector<bool> anchor(n, false);
    std::vector<std::int64_t> rank(n, -1);
    const auto valuesOf = [&](const Item& item) -> const std::vector<Value>& {
        return item.isAdded ? added[item.index].values : rows[item.index].values;
    };

    for (std::size_t i = 0; i < n; ++i)
        if (!isMoving[i] && rows[i].unplaced)
            placedPastUnplaced = true;
    if (!orderKeys.empty()) {
        // A plain ORDER BY: rows go by the values they show. Every row that this query did not
        // post since it was placed stands where those values put it, so it shows the way.
        for (std::size_t i = 0; i < n; ++i)
            anchor[i] = !isMoving[i] && !rows[i].unplaced && rows[i].ref.tag == 0 &&
                        static_cast<int>(i) != inserting;
        for (const std::size_t i : moving)
            placing.push_back({false, i, 0});
        for (std::size_t j = 0; j < added.size(); ++j)
            placing.push_back({true, j, 0});
        std::stable_sort(placing.begin(), placing.end(), [&](const Item& a, const Item& b) {
            return compareByOrder(valuesOf(a), valuesOf(b)) < 0;
        });
    } else {
        // Any other order is the file's: each row's rank in it, and whether a row that stays
        // shows what the file holds (only such rows show the way).
        std::unordered_map<std::int64_t, std::size_t> shownAt, addedAt;
        for (std::size_t i = n; i-- > 0;)
            if (rows[i].ref.tag == 0 && static_cast<int>(i) != inserting)
                shownAt[rows[i].ref.rowid] = i; // the first row with a rowid wins
        for (std::size_t j = 0; j < added.size(); ++j)
            addedAt[added[j].ref.rowid] = j;
        std::vector<std::int64_t> addedRank(added.size(), INT64_MAX);
        Connection::Impl& c = conn();
        Statement s(c.db.get(), c.statement(rowidSql));
        std::vector<StoredCell> scratch;
        for (std::int64_t r = 0; s.step(); ++r) {
            const std::int64_t rowid = sqlite3_column_int64(s.get(), 0);
            if (const auto it = shownAt.find(rowid); it != shownAt.end()) {
                const std::size_t i = it->second;
                rank[i] = r;
                if (!isMoving[i] && !rows[i].unplaced) {
                    // Shows what the file holds (the storage class aside, which moves nothing).
                    bool same = true;
                    for (std::size_t k = 0; k < bound.size() && same; ++k)
                        same = columnValue(s.get(), boundResult[k], boundIntegers[k], k, scratch) ==
                               rows[i].values[bound[k]];
                    scratch.clear();
                    anchor[i] = same;
                }
            } else if (const auto a = addedAt.find(rowid); a != addedAt.end()) {
                addedRank[a->second] = r;
            }
        }
        // A moving row that the file no longer orders stays where it is.
        for (const std::size_t i : moving)
            if (rank[i] >= 0)
                placing.push_back({false, i, rank[i]});
            else
                isMoving[i] = false;
        for (std::size_t j = 0; j < added.size(); ++j)
            placing.push_back({true, j, addedRank[j]});
        std::stable_sort(placing.begin(), placing.end(),
                         [](const Item& a, const Item& b) { return a.rank < b.rank; });
    }
    const auto before = [&](const Item& item, std::size_t i) {
        return orderKeys.empty() ? item.rank < rank[i]
                                 : compareByOrder(valuesOf(item), rows[i].values) < 0;
    };

    // Each placed row goes right before the first row that shows the way and follows it.
    std::vector<Item> order;
    order.reserve(n + added.size());
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (isMoving[i])
            continue;
        if (anchor[i])
            while (p < placing.size() && before(placing[p], i))
                order.push_back(placing[p++]);
        order.push_back({false, i, rank[i]});
    }
    while (p < placing.size())
        order.push_back(placing[p++]);

    bool same = added.empty();
    for (std::size_t i = 0; same && i < n; ++i)
        same = !order[i].isAdded && order[i].index == i;
    if (same) {
        for (const std::size_t i : moving)
            rows[i].unplaced = false;
        return;
    }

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
