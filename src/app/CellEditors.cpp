#include "app/CellEditors.h"

#include "app/GridModel.h"

#include "data/Field.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QIntValidator>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <climits>

namespace app {
namespace {

const char* const kOutOfBounds = "Value out of bounds";

} // namespace

CellEditor* CellEditor::of(QWidget* widget) {
    return dynamic_cast<CellEditor*>(widget);
}

QWidget* CellEditor::create(const ColumnEditor& column, const data::Field* field, QWidget* parent) {
    switch (column.kind) {
    case ColumnEditor::Kind::Spin:
        return new SpinEditor(column.minValue, column.maxValue, parent);
    case ColumnEditor::Kind::FixedList:
        return new ListEditor(column.items, column.dropDownRows, parent);
    case ColumnEditor::Kind::Text:
        return new TextEditor(column.maxLength, parent);
    case ColumnEditor::Kind::Default:
        break;
    }
    if (field && data::isIntegerType(field->type()))
        return new WholeNumberEditor(field->type() == data::FieldType::SmallInt, parent);
    return new TextEditor(field ? field->size() : 0, parent);
}

// --- spin ------------------------------------------------------------------------------------

SpinEditor::SpinEditor(int minValue, int maxValue, QWidget* parent)
    : QSpinBox(parent), min_(minValue), max_(maxValue) {
    // The spin box itself takes any number; the range is checked when the value is taken.
    setRange(INT_MIN, INT_MAX);
    setFrame(false);
    setAccelerated(true);
}

void SpinEditor::load(const data::Value& v) {
    if (v.isInteger())
        setValue(static_cast<int>(v.integer()));
    else
        clear();
    loaded_ = cleanText();
}

bool SpinEditor::changed() const {
    return cleanText() != loaded_;
}

std::optional<qlonglong> SpinEditor::typedNumber() const {
    bool ok = false;
    const qlonglong v = locale().toLongLong(cleanText().trimmed(), &ok);
    return ok ? std::optional<qlonglong>(v) : std::nullopt;
}

std::optional<QString> SpinEditor::refusal() const {
    if (cleanText().trimmed().isEmpty())
        return std::nullopt; // an emptied editor gives the lowest value
    const auto v = typedNumber();
    if (!v || !inRange(*v))
        return QString::fromLatin1(kOutOfBounds);
    return std::nullopt;
}

data::Value SpinEditor::value() const {
    if (cleanText().trimmed().isEmpty())
        return data::Value(min_);
    return data::Value(static_cast<std::int64_t>(typedNumber().value_or(min_)));
}

void SpinEditor::stepBy(int steps) {
    if (cleanText().trimmed().isEmpty()) {
        // An emptied editor stands for the lowest value: a step shows it.
        setValue(min_);
        selectText();
        return;
    }
    const auto from = typedNumber();
    if (!from || !inRange(*from) || !inRange(*from + steps)) {
        if (refused)
            refused(QString::fromLatin1(kOutOfBounds));
        return;
    }
    setValue(static_cast<int>(*from + steps));
    selectText();
}

// --- fixed list ------------------------------------------------------------------------------

ListEditor::ListEditor(const QStringList& items, int dropDownRows, QWidget* parent)
    : QComboBox(parent) {
    setFrame(false);
    setEditable(false);
    addItems(items);
    if (dropDownRows > 0)
        setMaxVisibleItems(dropDownRows);
}

void ListEditor::load(const data::Value& v) {
    setCurrentIndex(findText(displayValue(v), Qt::MatchExactly | Qt::MatchCaseSensitive));
    loaded_ = currentIndex();
}

data::Value ListEditor::value() const {
    if (currentIndex() < 0)
        return {};
    return data::Value(currentText().toStdString());
}

// --- text ------------------------------------------------------------------------------------

namespace {

bool isControlCharacter(QChar c) {
    const char16_t u = c.unicode();
    // Some C1 controls (those the code page leaves unassigned) would reach the device as raw
    // bytes; the line and paragraph separators break the cell's line as a newline does.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

} // namespace

QString withoutControlCharacters(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isControlCharacter(c))
            kept.append(c);
    return kept;
}

LineCellEditor::LineCellEditor(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
}

TextEditor::TextEditor(int maxLength, QWidget* parent) : LineCellEditor(parent) {
    if (maxLength > 0)
        setMaxLength(maxLength);
}

void TextEditor::load(const data::Value& v) {
    const QString text = displayValue(v);
    // The limit holds what is typed; a longer value stored by other means opens whole, so that
    // an edit does not cut its end off unseen.
    if (text.size() > maxLength())
        setMaxLength(static_cast<int>(text.size()));
    setText(text);
    setModified(false);
}

data::Value TextEditor::value() const {
    if (text().isEmpty())
        return {};
    return data::Value(text().toStdString());
}

// The line edit cuts what is inserted to the room left before it is checked in any way: the
// control characters go first, so that they take no room from the printable text.
void TextEditor::pasteFrom(QClipboard::Mode mode) {
    if (isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (!pasted.isEmpty() || hasSelectedText())
        insert(withoutControlCharacters(pasted));
}

void TextEditor::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        // Ctrl+Shift+Insert pastes the selection where the window system has one, as in any
        // line edit there.
        const bool selection = event->key() == Qt::Key_Insert &&
                               event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                               QGuiApplication::clipboard()->supportsSelection();
        pasteFrom(selection ? QClipboard::Selection : QClipboard::Clipboard);
        event->accept();
        return;
    }
    const QString typed = event->text();
    const QString kept = withoutControlCharacters(typed);
    if (kept.size() == typed.size()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The key still does what it does (Backspace, Enter, ...); its text loses what the cell
    // does not take.
    QKeyEvent filtered(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                       event->nativeVirtualKey(), event->nativeModifiers(), kept,
                       event->isAutoRepeat(), static_cast<quint16>(event->count()),
                       event->device());
    QLineEdit::keyPressEvent(&filtered);
    event->setAccepted(filtered.isAccepted());
}

void TextEditor::inputMethodEvent(QInputMethodEvent* event) {
    const QString kept = withoutControlCharacters(event->commitString());
    if (kept.size() == event->commitString().size()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
    event->setAccepted(filtered.isAccepted());
}

void TextEditor::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        return;
    // The menu's paste entry, found by the line edit's own (translated) text, pastes through
    // here instead of the line edit's paste().
    const QString pasteText = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        if (!action->text().startsWith(pasteText))
            continue;
        disconnect(action, &QAction::triggered, this, nullptr);
        connect(action, &QAction::triggered, this, [this] { pasteFrom(QClipboard::Clipboard); });
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TextEditor::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection where the window system has one.
    if (event->button() == Qt::MiddleButton && !isReadOnly() &&
        QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        insert(withoutControlCharacters(QGuiApplication::clipboard()->text(QClipboard::Selection)));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TextEditor::dropEvent(QDropEvent* event) {
    const QMimeData* dropped = event->mimeData();
    if (!dropped || !dropped->hasText()) {
        QLineEdit::dropEvent(event);
        return;
    }
    const QString kept = withoutControlCharacters(dropped->text());
    if (kept.size() == dropped->text().size()) {
        QLineEdit::dropEvent(event);
        return;
    }
    QMimeData filteredData;
    filteredData.setText(kept);
    QDropEvent filtered(event->position(), event->possibleActions(), &filteredData,
                        event->buttons(), event->modifiers(), event->type());
    filtered.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&filtered);
    event->setDropAction(filtered.dropAction());
    event->setAccepted(filtered.isAccepted());
}

// --- whole number ----------------------------------------------------------------------------

WholeNumberEditor::WholeNumberEditor(bool smallInt, QWidget* parent) : LineCellEditor(parent) {
    setValidator(new QIntValidator(smallInt ? -32768 : INT_MIN, smallInt ? 32767 : INT_MAX, this));
}

void WholeNumberEditor::load(const data::Value& v) {
    setText(displayValue(v));
    setModified(false);
}

data::Value WholeNumberEditor::value() const {
    bool ok = false;
    const qlonglong v = text().toLongLong(&ok);
    return ok ? data::Value(static_cast<std::int64_t>(v)) : data::Value();
}

} // namespace app
