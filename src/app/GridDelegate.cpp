#include "app/GridDelegate.h"

#include "app/CellEditors.h"
#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/GridModel.h"

#include "data/Error.h"
#include "data/Query.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace app {

GridDelegate::GridDelegate(DataGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    const GridColumn* column = model ? model->columnAt(index.column()) : nullptr;
    if (!column)
        return nullptr;
    const data::Field* field = model->query() ? model->query()->findField(column->field) : nullptr;
    QWidget* widget = CellEditor::create(column->editor, field, parent);
    // The editor holds this, so it is there whenever this runs.
    CellEditor::of(widget)->refused = [this, widget](const QString& why) {
        grid_.refuseValue(widget, why);
    };
    return widget;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    CellEditor* cell = CellEditor::of(editor);
    if (!model || !cell)
        return;
    data::Value v;
    try {
        v = model->value(index);
    } catch (const data::Error&) {
        // An editor over a cell that cannot be read starts empty.
    }
    cell->load(v);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    // Only reached when the view takes an editor's value by itself; the grid's own paths check
    // and write through DataGrid::finishEditing.
    auto* gridModel = qobject_cast<GridModel*>(model);
    const CellEditor* cell = CellEditor::of(editor);
    if (!gridModel || !cell || !cell->changed() || cell->refusal())
        return;
    if (!gridModel->setValue(index, cell->value()))
        reportMessage(gridModel->lastError());
}

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The focused cell is drawn apart from the rest of its row, so that the user sees which cell
    // a key or a click will edit.
    if (index == grid_.currentIndex() && !grid_.isGroupRow(index))
        option->state &= ~QStyle::State_Selected;
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(object);
    if (!editor)
        return QStyledItemDelegate::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            grid_.finishEditing(editor, DataGrid::FinishReason::Enter);
            return true;
        case Qt::Key_Tab:
            grid_.finishEditing(editor, DataGrid::FinishReason::Tab);
            return true;
        case Qt::Key_Backtab:
            grid_.finishEditing(editor, DataGrid::FinishReason::Backtab);
            return true;
        default:
            break;
        }
        break;
    }
    case QEvent::FocusOut: {
        // Another window coming up (a message box) or the editor's own drop-down does not end
        // the editing; neither does the focus moving inside the editor.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (w == editor)
                return false;
        // A refused value keeps the editor; its own focus-out handling must not run then.
        return !grid_.finishEditing(editor, DataGrid::FinishReason::FocusLost);
    }
    default:
        break;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace app
