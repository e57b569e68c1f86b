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
// it with its message instead of silently clamping it; an empty text is allowed too. The text is
// read with the editor's locale, so a number typed with its thousands separator ("12,000", in
// Turkish "12.000") is that number; a text that is no whole number there is refused as typed.
class SpinEditor : public QSpinBox {
    Q_OBJECT
public:
    SpinEditor(int minValue, int maxValue, QWidget* parent);

    int lowest() const { return min_; }
    int highest() const { return max_; }
    // Why the text cannot be taken ("Value out of bounds"), or nothing.
    std::optional<QString> refusal() const;
    // The value the text stands for: the lowest for an emptied editor. Only when not refused.
    qlonglong takenValue() const;
    // Steps from the number typed. A step from a value outside the range, or to one, is refused
    // (the text stays as it is): never clamped.
    void stepBy(int steps) override;

signals:
    // A step was refused, for this reason; the grid shows it as it does a refused Enter.
    void stepRefused(const QString& why);

protected:
    // Whether a step is possible is decided by stepBy, from the text, with its message.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    // The number typed, read with the editor's locale; nothing when the text is none.
    std::optional<qlonglong> typedNumber() const;
    bool inRange(qlonglong v) const { return v >= min_ && v <= max_; }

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
