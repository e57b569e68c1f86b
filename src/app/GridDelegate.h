#pragma once

#include "app/GridLayout.h"

#include "data/Value.h"

#include <QSpinBox>
#include <QStyledItemDelegate>

#include <optional>

namespace app {

class DataGrid;

// The in-place editor of a spin column: a whole number with up/down stepping inside the
// column's range. Typing is not held to the range, so that the grid can refuse a value outside
// it with its message instead of silently clamping it; an empty text is allowed too.
class SpinEditor : public QSpinBox {
    Q_OBJECT
public:
    SpinEditor(int minValue, int maxValue, QWidget* parent);

    int lowest() const { return min_; }
    int highest() const { return max_; }
    void stepBy(int steps) override;

private:
    int min_;
    int max_;
};

// Creates, fills and reads the in-place editors of a grid's columns. Enter, Tab and the editor
// losing the focus go to the grid, which checks the value and writes it or keeps the editor open.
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

    // Why the editor's value cannot be taken ("Value out of bounds"), or nothing.
    static std::optional<QString> refusal(QWidget* editor);
    // Whether the user changed the value since the editor opened.
    static bool changedByUser(QWidget* editor);
    // The value the editor holds, as the field is to receive it.
    static data::Value editorValue(QWidget* editor);
    // Selects the editor's whole text, so that the next keystroke replaces it.
    static void selectAll(QWidget* editor);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DataGrid& grid_;
};

} // namespace app
