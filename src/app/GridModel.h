#pragma once

#include "app/GridLayout.h"

#include "data/Value.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace data {
class Query;
}

namespace app {

// The rows of a query as the grid shows them. Without grouping the query's rows are the
// top-level rows. With grouping the top-level rows are the groups and the query's rows are
// their children; model column 0 is then the narrow column under the groups' expand buttons,
// and the layout's visible columns follow it.
//
// Cells are read from the query when they are painted, so nothing is copied. The model changes
// only when the grid tells it what the query did (reload, a row inserted, removed or changed):
// inserting or removing one row costs one pass over the row numbers, never a rebuild.
class GridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    // Binds to `query` (nullptr: nothing) and reads its rows.
    void setSource(data::Query* query, GridLayout layout);
    data::Query* query() const { return query_; }
    const GridLayout& layout() const { return layout_; }
    bool grouped() const { return layout_.grouping.has_value(); }

    int firstDataColumn() const { return grouped() ? 1 : 0; }
    // The column shown in a model column; nullptr for the column under the expand buttons.
    const GridColumn* columnAt(int modelColumn) const;
    int modelColumnOf(std::string_view field) const; // -1 when the field is not shown

    bool isGroupRow(const QModelIndex& index) const;
    bool isDataRow(const QModelIndex& index) const;
    // The query row (0-based) an index stands for: a data row's own, a group row's first row.
    // -1 for an invalid index.
    int queryRow(const QModelIndex& index) const;
    QModelIndex indexOfQueryRow(int row, int column) const;
    QModelIndex groupIndexOfQueryRow(int row, int column = 0) const; // invalid without grouping
    bool isFirstOfGroup(int row) const;
    data::Value groupKey(const QModelIndex& groupRow) const;
    std::vector<int> rowsOfGroup(const QModelIndex& groupRow) const;
    QModelIndex groupIndexOfKey(const data::Value& key) const;

    // What a cell shows, and the value an editor starts from.
    QString displayText(const QModelIndex& index) const;
    data::Value value(const QModelIndex& index) const;

    // The query's notifications, as the grid passes them on. keyHint: the grouping value that
    // the grid is about to give a row it inserts, so that it goes into its group at once.
    void reload();
    void queryRowInserted(int row, const std::optional<data::Value>& keyHint = std::nullopt);
    void queryRowRemoved(int row);
    void queryRowChanged(int row);

    // Writes a cell of the query's current row, putting the row into edit state first.
    // Throws what the query throws.
    void writeCell(const QModelIndex& index, const data::Value& v);
    // The same, but a refused write returns false, its reason kept in lastError().
    bool setValue(const QModelIndex& index, const data::Value& v);
    const QString& lastError() const { return lastError_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A refused write returns false, with its reason in lastError(); shows nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    struct Group {
        data::Value key;
        std::vector<int> rows; // query rows, ascending
        int position = 0;      // its row in the model
    };

    data::Value keyOf(int row) const;
    std::size_t groupInsertPosition(const data::Value& key) const;
    Group* findGroup(const data::Value& key) const;
    void renumberGroups(std::size_t from);
    void shiftRows(int from, int delta);
    void placeRow(int row, const data::Value& key); // into its group, with the model's signals
    void unplaceRow(int row);                       // out of its group, with the model's signals
    QModelIndex groupIndex(const Group* g, int column = 0) const;

    data::Query* query_ = nullptr;
    GridLayout layout_;
    QString lastError_;
    std::vector<int> shown_; // layout column of each shown column

    // Without grouping.
    int flatRows_ = 0;
    // With grouping.
    std::vector<std::unique_ptr<Group>> groups_; // ascending key
    std::vector<Group*> groupOfRow_;             // by query row
};

// Orders grouping values: empty first, then numbers by value, then texts.
int compareKeys(const data::Value& a, const data::Value& b);

// A value as a cell shows it: nothing for NULL.
QString displayValue(const data::Value& v);

} // namespace app
