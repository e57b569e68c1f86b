#pragma once

#include "app/GridLayout.h"

#include "data/Value.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <functional>
#include <optional>

namespace data {
class Field;
}

namespace app {

// An in-place editor of a grid's cell. Each kind is a widget of its own that also implements
// this; the grid and its delegate know the editors only through it, so a new kind is one class.
class CellEditor {
public:
    virtual ~CellEditor() = default;

    // Shows a cell's value; what it shows then is what a change is told from.
    virtual void load(const data::Value& v) = 0;
    // Whether the user changed the value since it was loaded.
    virtual bool changed() const = 0;
    // Why the value cannot be taken ("Value out of bounds"), or nothing.
    virtual std::optional<QString> refusal() const { return std::nullopt; }
    // The value as the field is to receive it. Only when not refused.
    virtual data::Value value() const = 0;
    // Selects the whole text, so that the next keystroke replaces it.
    virtual void selectText() {}

    // Where an editor reports a value that it refuses by itself (a step out of range): the grid
    // shows it as it shows a refused Enter.
    std::function<void(const QString& why)> refused;

    // The editor behind a widget (nullptr for a widget that is none).
    static CellEditor* of(QWidget* widget);
    // Makes the editor of a column; `field` (may be null) decides the kind of a default editor.
    static QWidget* create(const ColumnEditor& column, const data::Field* field, QWidget* parent);
};

// A spin column: a whole number with up/down stepping inside the column's range. Typing is not
// held to the range, so that a value outside it is refused with its message instead of being
// clamped in silence; an empty text stands for the lowest value. The text is read with the
// editor's locale, so a number typed with its thousands separator ("12,000", in Turkish
// "12.000") is that number; a text that is no whole number there is refused as typed.
class SpinEditor final : public QSpinBox, public CellEditor {
public:
    SpinEditor(int minValue, int maxValue, QWidget* parent);

    void load(const data::Value& v) override;
    bool changed() const override;
    std::optional<QString> refusal() const override;
    data::Value value() const override;
    void selectText() override { QAbstractSpinBox::selectAll(); }

    // Steps from the number typed. A step from a value outside the range, or to one, is refused
    // (the text stays as it is): never clamped.
    void stepBy(int steps) override;

protected:
    // Whether a step is possible is decided by stepBy, from the text, with its message.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    // The number typed, read with the editor's locale; nothing when the text is none.
    std::optional<qlonglong> typedNumber() const;
    bool inRange(qlonglong v) const { return v >= min_ && v <= max_; }

    int min_;
    int max_;
    QString loaded_;
};

// A fixed list: one of its entries, nothing else.
class ListEditor final : public QComboBox, public CellEditor {
public:
    ListEditor(const QStringList& items, int dropDownRows, QWidget* parent);

    void load(const data::Value& v) override;
    bool changed() const override { return currentIndex() != loaded_; }
    data::Value value() const override;

private:
    int loaded_ = -1;
};

// A line of text, changed once the user typed in it.
class LineCellEditor : public QLineEdit, public CellEditor {
public:
    explicit LineCellEditor(QWidget* parent);

    bool changed() const override { return isModified(); }
    void selectText() override { QLineEdit::selectAll(); }
};

// `text` without the characters a text cell does not take: Unicode's controls (U+0000-U+001F,
// U+007F-U+009F) and the line and paragraph separators (U+2028, U+2029).
QString withoutControlCharacters(const QString& text);

// Text of at most a number of characters (0: no limit of its own), without control characters:
// one that is typed is refused; text that is pasted, dropped or given by an input method comes
// without them, and the limit counts only what is kept. A value stored with control characters
// by other means opens as it is.
class TextEditor final : public LineCellEditor {
public:
    TextEditor(int maxLength, QWidget* parent);

    void load(const data::Value& v) override;
    data::Value value() const override;

    // Pastes the clipboard's text (or the selection's, on X11) without its control characters.
    void pasteFrom(QClipboard::Mode mode);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A whole number in the range of an integer field (the default editor of one).
class WholeNumberEditor final : public LineCellEditor {
public:
    WholeNumberEditor(bool smallInt, QWidget* parent);

    void load(const data::Value& v) override;
    data::Value value() const override;
};

} // namespace app
