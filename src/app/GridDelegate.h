#pragma once

#include <QStyledItemDelegate>

namespace app {

class DataGrid;

// Creates, fills and reads the in-place editors of a grid's columns (CellEditor). Enter, Tab and
// the editor losing the focus go to the grid, which checks the value and writes it or keeps the
// editor open.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(DataGrid& grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Writes the editor's value when it is valid and the user changed it; never throws.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DataGrid& grid_;
};

} // namespace app
