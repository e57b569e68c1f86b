/*
 * Presents a query's records to Qt views, either as flat top-level rows or grouped under one
 * top-level row per distinct grouping key. Grouping is kept in two structures that must agree:
 * groups_ holds the groups sorted by compareKeys with each group's query rows ascending, and
 * groupOfRow_ maps each query row back to its group. reload() rebuilds both from the query, and
 * the queryRow* notifications patch them one row at a time with the matching begin/end signals.
 * Group rows carry a null internal pointer and data rows carry their Group*, which is how index(),
 * parent() and isGroupRow() tell the two apart.
 */
#include "app/GridModel.h"

#include "data/Error.h"
#include "data/Field.h"
#include "data/Query.h"

#include <algorithm>
#include <map>

namespace app {

// Nulls rank lowest, then integers, then every other value compared as text. For example, null < 5
// < "a", and 3 against 7 gives -1.
int compareKeys(const data::Value& a, const data::Value& b) {
    auto rank = [](const data::Value& v) { return v.isNull() ? 0 : v.isInteger() ? 1 : 2; };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1)
        return a.integer() < b.integer() ? -1 : a.integer() > b.integer() ? 1 : 0;
    if (ra == 2)
        return a.text().compare(b.text()) < 0 ? -1 : a.text() == b.text() ? 0 : 1;
    return 0;
}

// Any value that is neither integer nor text shows as an empty string.
QString displayValue(const data::Value& v) {
    if (v.isInteger())
        return QString::number(v.integer());
    if (v.isText())
        return QString::fromStdString(v.text());
    return {};
}

GridModel::GridModel(QObject* parent) : QAbstractItemModel(parent) {}

GridModel::~GridModel() = default;

// shown_ lists the layout indices of the visible columns. For example, visibility [true, false,
// true] gives {0, 2}. reload() then resets the model a second time to read the rows.
void GridModel::setSource(data::Query* query, GridLayout layout) {
    beginResetModel();
    query_ = query;
    layout_ = std::move(layout);
    shown_.clear();
    for (std::size_t i = 0; i < layout_.columns.size(); ++i)
        if (layout_.columns[i].visible)
            shown_.push_back(static_cast<int>(i));
    endResetModel();
    reload();
}

// With grouping, model column 0 maps to i = -1 and returns nullptr. With shown_ {0, 2}, model
// column 2 gives i = 1 and so layout column 2.
const GridColumn* GridModel::columnAt(int modelColumn) const {
    const int i = modelColumn - firstDataColumn();
    if (i < 0 || i >= static_cast<int>(shown_.size()))
        return nullptr;
    return &layout_.columns[static_cast<std::size_t>(shown_[static_cast<std::size_t>(i)])];
}

// The search is linear over the shown columns and adds the offset of the expand column. For
// example, the field of shown index 1 gives model column 2 when grouped.
int GridModel::modelColumnOf(std::string_view field) const {
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (layout_.columns[static_cast<std::size_t>(shown_[i])].field == field)
            return static_cast<int>(i) + firstDataColumn();
    return -1;
}

// Call this only when grouped(), since it dereferences layout_.grouping.
data::Value GridModel::keyOf(int row) const {
    try {
        return query_->valueAt(row, layout_.grouping->field);
    } catch (const data::Error&) {
        // A grouping field the query lacks groups everything under one empty key.
        return {};
    }
}

// This is a binary search, so it depends on groups_ staying sorted by compareKeys. It returns the
// first group whose key is not less than key.
std::size_t GridModel::groupInsertPosition(const data::Value& key) const {
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), key,
                                     [](const std::unique_ptr<Group>& g, const data::Value& k) {
                                         return compareKeys(g->key, k) < 0;
                                     });
    return static_cast<std::size_t>(it - groups_.begin());
}

// A group matches only when the key at its insert position compares equal.
GridModel::Group* GridModel::findGroup(const data::Value& key) const {
    const std::size_t pos = groupInsertPosition(key);
    if (pos < groups_.size() && compareKeys(groups_[pos]->key, key) == 0)
        return groups_[pos].get();
    return nullptr;
}

// Group rows are built from position, so every insert into or erase from groups_ must renumber
// from that point on.
void GridModel::renumberGroups(std::size_t from) {
    for (std::size_t i = from; i < groups_.size(); ++i)
        groups_[i]->position = static_cast<int>(i);
}

// The same delta applies to every row at or after from, so each group's rows stay ascending.
void GridModel::shiftRows(int from, int delta) {
    for (const auto& g : groups_)
        for (int& r : g->rows)
            if (r >= from)
                r += delta;
}

void GridModel::reload() {
    beginResetModel();
    flatRows_ = 0;
    groups_.clear();
    groupOfRow_.clear();
    if (query_ && query_->isOpen()) {
        const int n = query_->recordCount();
        // groupOfRow_ stays empty without grouping, and the range checks below rely on flatRows_
        // in that case.
        if (!grouped()) {
            flatRows_ = n;
        } else {
            // The query usually comes in key order already, so most rows join the group of the
            // row before them; the map keeps any other order right.
            auto less = [](const data::Value& a, const data::Value& b) {
                return compareKeys(a, b) < 0;
            };
            // Indexing the map creates a group only on the first occurrence of a key. For example,
            // keys 1, 1, 2, 1 give group 1 with rows {0, 1, 3} and group 2 with row {2}.
            std::map<data::Value, std::unique_ptr<Group>, decltype(less)> byKey(less);
            std::vector<Group*> owner(static_cast<std::size_t>(n), nullptr);
            Group* last = nullptr;
            for (int r = 0; r < n; ++r) {
                data::Value key = keyOf(r);
                if (!last || compareKeys(last->key, key) != 0) {
                    auto& slot = byKey[key];
                    if (!slot) {
                        slot = std::make_unique<Group>();
                        slot->key = std::move(key);
                    }
                    last = slot.get();
                }
                last->rows.push_back(r);
                owner[static_cast<std::size_t>(r)] = last;
            }
            // The map iterates in key order, so groups_ comes out sorted as groupInsertPosition
            // requires.
            groups_.reserve(byKey.size());
            for (auto& [key, g] : byKey)
                groups_.push_back(std::move(g));
            renumberGroups(0);
            groupOfRow_ = std::move(owner);
        }
    }
    endResetModel();
}

// A null internal pointer marks a top-level group row.
QModelIndex GridModel::groupIndex(const Group* g, int column) const {
    return createIndex(g->position, column, nullptr);
}

// The caller must already have made room for row in groupOfRow_. A new group goes into groups_ at
// its sorted position as a new top-level row, and the groups after it are renumbered.
void GridModel::placeRow(int row, const data::Value& key) {
    if (Group* g = findGroup(key)) {
        const auto it = std::lower_bound(g->rows.begin(), g->rows.end(), row);
        const int p = static_cast<int>(it - g->rows.begin());
        beginInsertRows(groupIndex(g), p, p);
        g->rows.insert(it, row);
        groupOfRow_[static_cast<std::size_t>(row)] = g;
        endInsertRows();
        return;
    }
    const std::size_t pos = groupInsertPosition(key);
    beginInsertRows(QModelIndex(), static_cast<int>(pos), static_cast<int>(pos));
    auto g = std::make_unique<Group>();
    g->key = key;
    g->rows.push_back(row);
    groupOfRow_[static_cast<std::size_t>(row)] = g.get();
    groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(g));
    renumberGroups(pos);
    endInsertRows();
}

// When row is the only row of its group, the whole group row is removed and its Group is
// destroyed; otherwise only the child row goes.
void GridModel::unplaceRow(int row) {
    Group* g = groupOfRow_[static_cast<std::size_t>(row)];
    if (g->rows.size() == 1) {
        const int pos = g->position;
        beginRemoveRows(QModelIndex(), pos, pos);
        groups_.erase(groups_.begin() + pos);
        renumberGroups(static_cast<std::size_t>(pos));
        groupOfRow_[static_cast<std::size_t>(row)] = nullptr;
        endRemoveRows();
        return;
    }
    const auto it = std::lower_bound(g->rows.begin(), g->rows.end(), row);
    const int p = static_cast<int>(it - g->rows.begin());
    beginRemoveRows(groupIndex(g), p, p);
    g->rows.erase(it);
    groupOfRow_[static_cast<std::size_t>(row)] = nullptr;
    endRemoveRows();
}

void GridModel::queryRowInserted(int row, const std::optional<data::Value>& keyHint) {
    // Inserting at the end is allowed, so row may equal the current count. Any position outside
    // that range falls back to a full reload.
    if (row < 0 || row > (grouped() ? static_cast<int>(groupOfRow_.size()) : flatRows_)) {
        reload();
        return;
    }
    if (!grouped()) {
        beginInsertRows(QModelIndex(), row, row);
        ++flatRows_;
        endInsertRows();
        return;
    }
    // Renumber first: the new row takes `row`, those at and after it move down by one.
    shiftRows(row, 1);
    groupOfRow_.insert(groupOfRow_.begin() + row, nullptr);
    // The hint is used when the query row does not yet hold its grouping value.
    placeRow(row, keyHint ? *keyHint : keyOf(row));
}

void GridModel::queryRowRemoved(int row) {
    // Removal needs an existing row, so row must be below the count.
    if (row < 0 || row >= (grouped() ? static_cast<int>(groupOfRow_.size()) : flatRows_)) {
        reload(); // a row this model never had: read everything again
        return;
    }
    if (!grouped()) {
        beginRemoveRows(QModelIndex(), row, row);
        --flatRows_;
        endRemoveRows();
        return;
    }
    // The row leaves its group while the rows still carry the old numbering. Shifting first would
    // turn row + 1 into a second copy of row, and lower_bound could then remove the wrong one.
    unplaceRow(row);
    groupOfRow_.erase(groupOfRow_.begin() + row);
    shiftRows(row + 1, -1);
}

void GridModel::queryRowChanged(int row) {
    if (row < 0 || row >= (grouped() ? static_cast<int>(groupOfRow_.size()) : flatRows_)) {
        reload();
        return;
    }
    if (grouped()) {
        const Group* g = groupOfRow_[static_cast<std::size_t>(row)];
        data::Value key = keyOf(row);
        // A changed key moves the row between groups, which is signalled as a remove and an
        // insert, so no dataChanged is emitted for it.
        if (compareKeys(g->key, key) != 0) {
            unplaceRow(row);
            placeRow(row, key);
            return;
        }
    }
    // The signal spans every column of the row, including the expand column when grouped.
    const QModelIndex first = indexOfQueryRow(row, 0);
    emit dataChanged(first, first.siblingAtColumn(columnCount() - 1));
}

bool GridModel::isGroupRow(const QModelIndex& index) const {
    // Flat rows also carry a null pointer, so the check on grouped() is what separates them from
    // group rows.
    return index.isValid() && grouped() && index.internalPointer() == nullptr;
}

bool GridModel::isDataRow(const QModelIndex& index) const {
    return index.isValid() && !isGroupRow(index);
}

int GridModel::queryRow(const QModelIndex& index) const {
    if (!index.isValid())
        return -1;
    if (!grouped())
        return index.row();
    if (const auto* g = static_cast<const Group*>(index.internalPointer()))
        return g->rows[static_cast<std::size_t>(index.row())];
    // A group row stands for the first query row of its group, because rows are kept ascending.
    return groups_[static_cast<std::size_t>(index.row())]->rows.front();
}

QModelIndex GridModel::indexOfQueryRow(int row, int column) const {
    if (row < 0)
        return {};
    if (!grouped())
        return row < flatRows_ ? createIndex(row, column, nullptr) : QModelIndex();
    if (row >= static_cast<int>(groupOfRow_.size()))
        return {};
    // This assumes the row has a group, which holds after reload() or placeRow().
    Group* g = groupOfRow_[static_cast<std::size_t>(row)];
    const auto it = std::lower_bound(g->rows.begin(), g->rows.end(), row);
    return createIndex(static_cast<int>(it - g->rows.begin()), column, g);
}

QModelIndex GridModel::groupIndexOfQueryRow(int row, int column) const {
    if (!grouped() || row < 0 || row >= static_cast<int>(groupOfRow_.size()))
        return {};
    return groupIndex(groupOfRow_[static_cast<std::size_t>(row)], column);
}

bool GridModel::isFirstOfGroup(int row) const {
    if (!grouped() || row < 0 || row >= static_cast<int>(groupOfRow_.size()))
        return false;
    // The rows are ascending, so the first of a group is its smallest query row.
    return groupOfRow_[static_cast<std::size_t>(row)]->rows.front() == row;
}

data::Value GridModel::groupKey(const QModelIndex& groupRow) const {
    if (!isGroupRow(groupRow))
        return {};
    return groups_[static_cast<std::size_t>(groupRow.row())]->key;
}

std::vector<int> GridModel::rowsOfGroup(const QModelIndex& groupRow) const {
    if (!isGroupRow(groupRow))
        return {};
    // This returns a copy of the group's row list.
    return groups_[static_cast<std::size_t>(groupRow.row())]->rows;
}

QModelIndex GridModel::groupIndexOfKey(const data::Value& key) const {
    if (const Group* g = grouped() ? findGroup(key) : nullptr)
        return groupIndex(g);
    return {};
}

data::Value GridModel::value(const QModelIndex& index) const {
    const GridColumn* column = columnAt(index.column());
    // An index in the expand column, a group row or a closed query all yield a default Value.
    if (!column || !isDataRow(index) || !query_ || !query_->isOpen())
        return {};
    const int row = queryRow(index);
    // valueAt may still throw data::Error; data() catches it.
    if (row < 0 || row >= query_->recordCount())
        return {};
    return query_->valueAt(row, column->field);
}

QString GridModel::displayText(const QModelIndex& index) const {
    if (isGroupRow(index)) {
        if (index.column() != 0)
            return {};
        const GridGrouping& grouping = *layout_.grouping;
        const data::Value& key = groups_[static_cast<std::size_t>(index.row())]->key;
        // grouping.displayText is optional. For example, caption "Sat" and key 42 give "Sat : 42".
        const QString text = grouping.displayText ? grouping.displayText(key) : displayValue(key);
        return QStringLiteral("%1 : %2").arg(grouping.caption, text);
    }
    return displayValue(value(index));
}

QModelIndex GridModel::index(int row, int column, const QModelIndex& parent) const {
    // Only group rows can have children, and the child row must lie within the group's rows.
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid()) {
        if (row >= (grouped() ? static_cast<int>(groups_.size()) : flatRows_))
            return {};
        return createIndex(row, column, nullptr);
    }
    if (!isGroupRow(parent))
        return {};
    Group* g = groups_[static_cast<std::size_t>(parent.row())].get();
    if (row >= static_cast<int>(g->rows.size()))
        return {};
    return createIndex(row, column, g);
}

// A data row's parent is its group's row in column 0; top-level rows have no parent.
QModelIndex GridModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer())
        return {};
    return groupIndex(static_cast<const Group*>(child.internalPointer()));
}

int GridModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return grouped() ? static_cast<int>(groups_.size()) : flatRows_;
    // As Qt expects, only column 0 of a group row has children.
    if (parent.column() != 0 || !isGroupRow(parent))
        return 0;
    return static_cast<int>(groups_[static_cast<std::size_t>(parent.row())]->rows.size());
}

int GridModel::columnCount(const QModelIndex&) const {
    // The expand column counts as one extra column when grouped.
    return static_cast<int>(shown_.size()) + firstDataColumn();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    try {
        switch (role) {
        case Qt::DisplayRole:
            return displayText(index);
        case Qt::EditRole: {
            const data::Value v = value(index);
            // Integers go out as qlonglong so that editors get a number; any other value gives an
            // empty QVariant.
            if (v.isInteger())
                return QVariant::fromValue<qlonglong>(v.integer());
            if (v.isText())
                return QString::fromStdString(v.text());
            return {};
        }
        case Qt::TextAlignmentRole: {
            const GridColumn* column = columnAt(index.column());
            if (!column || isGroupRow(index) || !query_)
                return {};
            const data::Field* field = query_->findField(column->field);
            // Integer fields align right and all other fields align left, both centred vertically.
            // A field the query lacks aligns left.
            const bool number = field && data::isIntegerType(field->type());
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (number ? Qt::AlignRight : Qt::AlignLeft));
        }
        default:
            return {};
        }
    } catch (const data::Error&) {
        // Painting must go on; a cell that cannot be read shows nothing.
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The expand column and sections past the shown columns get an empty header.
    const GridColumn* column = columnAt(section);
    return column ? column->headerText() : QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Group rows stay selectable but can never be edited.
    if (isGroupRow(index))
        return f;
    const GridColumn* column = columnAt(index.column());
    if (column && !column->readOnly)
        f |= Qt::ItemIsEditable;
    // Only flat rows can promise Qt that they never have children; in grouped mode a data row's
    // flags leave this out.
    if (!grouped())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

void GridModel::writeCell(const QModelIndex& index, const data::Value& v) {
    const GridColumn* column = columnAt(index.column());
    if (!column || !isDataRow(index) || !query_)
        return;
    // Only the focused row is ever edited, and the focused row is the query's current row;
    // a cell of another row is never written behind the user's back.
    if (queryRow(index) != query_->recNo() - 1)
        return;
    data::Field& field = query_->fieldByName(column->field);
    // A row in Browse state is put into edit state first; a row already in Insert or Edit state is
    // written as it stands.
    if (query_->state() == data::DatasetState::Browse)
        query_->edit();
    field.setValue(v);
}

bool GridModel::setValue(const QModelIndex& index, const data::Value& v) {
    try {
        writeCell(index, v);
        // A successful write clears any earlier error so that lastError() only ever describes the
        // latest write.
        lastError_.clear();
        return true;
    } catch (const data::Error& e) {
        lastError_ = QString::fromUtf8(e.what());
        return false;
    }
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole)
        return false;
    data::Value v;
    // A string becomes text, and a non-null value convertible to qlonglong becomes an integer.
    // Anything else writes a default-constructed Value.
    if (value.typeId() == QMetaType::QString)
        v = data::Value(value.toString().toStdString());
    else if (value.canConvert<qlonglong>() && !value.isNull())
        v = data::Value(static_cast<std::int64_t>(value.toLongLong()));
    return setValue(index, v);
}

} // namespace app
