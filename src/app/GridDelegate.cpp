#include "app/GridDelegate.h"

#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/GridModel.h"

#include "data/Field.h"
#include "data/Query.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace app {
namespace {

// What an editor started from, to tell whether the user changed it.
constexpr const char* kInitialText = "kvqInitialText";
constexpr const char* kInitialIndex = "kvqInitialIndex";
// A line edit that takes a whole number (the default editor of an integer field).
constexpr const char* kWholeNumber = "kvqWholeNumber";

const char* const kOutOfBounds = "Value out of bounds";

} // namespace

SpinEditor::SpinEditor(int minValue, int maxValue, QWidget* parent)
    : QSpinBox(parent), min_(minValue), max_(maxValue) {
    // The spin box itself takes any number; the grid checks the range when the value is taken.
    setRange(INT_MIN, INT_MAX);
    setFrame(false);
    setAccelerated(true);
}

void SpinEditor::stepBy(int steps) {
    const QString text = cleanText().trimmed();
    bool ok = false;
    const qlonglong current = text.toLongLong(&ok);
    qlonglong next = ok ? current + steps : min_;
    next = std::clamp<qlonglong>(next, min_, max_);
    setValue(static_cast<int>(next));
    selectAll();
}

GridDelegate::GridDelegate(DataGrid& grid) : QStyledItemDelegate(&grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    const GridColumn* column = model ? model->columnAt(index.column()) : nullptr;
    if (!column)
        return nullptr;
    const ColumnEditor& e = column->editor;
    switch (e.kind) {
    case ColumnEditor::Kind::Spin:
        return new SpinEditor(e.minValue, e.maxValue, parent);
    case ColumnEditor::Kind::FixedList: {
        auto* combo = new QComboBox(parent);
        combo->setFrame(false);
        combo->setEditable(false);
        combo->addItems(e.items);
        if (e.dropDownRows > 0)
            combo->setMaxVisibleItems(e.dropDownRows);
        return combo;
    }
    case ColumnEditor::Kind::Text: {
        auto* line = new QLineEdit(parent);
        line->setFrame(false);
        if (e.maxLength > 0)
            line->setMaxLength(e.maxLength);
        return line;
    }
    case ColumnEditor::Kind::Default:
        break;
    }
    auto* line = new QLineEdit(parent);
    line->setFrame(false);
    const data::Field* field = model->query() ? model->query()->findField(column->field) : nullptr;
    if (field && data::isIntegerType(field->type())) {
        const bool small = field->type() == data::FieldType::SmallInt;
        line->setValidator(
            new QIntValidator(small ? -32768 : INT_MIN, small ? 32767 : INT_MAX, line));
        line->setProperty(kWholeNumber, true);
    } else if (field && field->size() > 0) {
        line->setMaxLength(field->size());
    }
    return line;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    if (!model)
        return;
    data::Value v;
    try {
        v = model->value(index);
    } catch (...) {
        // An editor over a cell that cannot be read starts empty.
    }
    const QString text = displayValue(v);
    if (auto* spin = qobject_cast<SpinEditor*>(editor)) {
        if (v.isInteger())
            spin->setValue(static_cast<int>(v.integer()));
        else
            spin->clear();
        spin->setProperty(kInitialText, spin->cleanText());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
        combo->setProperty(kInitialIndex, combo->currentIndex());
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // The limit holds what is typed; a longer value stored by other means opens whole, so
        // that an edit does not cut its end off unseen.
        if (text.size() > line->maxLength())
            line->setMaxLength(static_cast<int>(text.size()));
        line->setText(text);
        line->setModified(false);
    }
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    // Only reached when the view takes an editor's value by itself; the grid's own paths check
    // and write through DataGrid::finishEditing.
    auto* gridModel = qobject_cast<GridModel*>(model);
    if (!gridModel || !changedByUser(editor) || refusal(editor))
        return;
    try {
        gridModel->writeCell(index, editorValue(editor));
    } catch (...) {
        reportException(std::current_exception());
    }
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

std::optional<QString> GridDelegate::refusal(QWidget* editor) {
    const auto* spin = qobject_cast<const SpinEditor*>(editor);
    if (!spin)
        return std::nullopt;
    const QString text = spin->cleanText().trimmed();
    if (text.isEmpty())
        return std::nullopt; // an emptied editor gives the lowest value
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < spin->lowest() || v > spin->highest())
        return QString::fromLatin1(kOutOfBounds);
    return std::nullopt;
}

bool GridDelegate::changedByUser(QWidget* editor) {
    if (auto* spin = qobject_cast<SpinEditor*>(editor))
        return spin->cleanText() != spin->property(kInitialText).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return combo->currentIndex() != combo->property(kInitialIndex).toInt();
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line->isModified();
    return false;
}

data::Value GridDelegate::editorValue(QWidget* editor) {
    if (auto* spin = qobject_cast<SpinEditor*>(editor)) {
        const QString text = spin->cleanText().trimmed();
        if (text.isEmpty())
            return data::Value(spin->lowest());
        return data::Value(static_cast<std::int64_t>(text.toLongLong()));
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->currentIndex() < 0)
            return {};
        return data::Value(combo->currentText().toStdString());
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        const QString text = line->text();
        if (text.isEmpty())
            return {};
        if (line->property(kWholeNumber).toBool()) {
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            return ok ? data::Value(static_cast<std::int64_t>(v)) : data::Value();
        }
        return data::Value(text.toStdString());
    }
    return {};
}

void GridDelegate::selectAll(QWidget* editor) {
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor))
        spin->selectAll();
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->selectAll();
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
