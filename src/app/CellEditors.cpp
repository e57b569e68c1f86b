#include "app/CellEditors.h"

#include "app/GridModel.h"

#include "data/Field.h"

#include <QIntValidator>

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
