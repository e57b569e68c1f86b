/*
 * Fields read and write the query's current row through the query's inside, by their place in its
 * field list. Every integer and text form is derived from value(). Text becomes an integer only by
 * integerFromText, and the UTF-16 and Windows-1254 forms are both converted from the UTF-8 form.
 */
#include "data/Field.h"

#include "data/QueryImpl.h"
#include "text/Cp1254.h"

#include <charconv>

namespace data {

const char* fieldTypeName(FieldType type) {
    switch (type) {
    case FieldType::SmallInt:
        return "Smallint";
    case FieldType::Integer:
        return "Integer";
    case FieldType::WideString:
        return "WideString";
    case FieldType::String:
        return "String";
    }
    // Reached only for a value outside the four enumerators.
    return "Unknown";
}

Field::Field(Query& query, std::string name, FieldType type, int size, bool lookup)
    : query_(query), name_(std::move(name)), type_(type), size_(size), lookup_(lookup) {}

bool Field::isNull() const {
    return value().isNull();
}

Value Field::value() const {
    return query_.d->currentValue(index_);
}

std::optional<std::int64_t> integerFromText(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t");
    // Empty or all-blank text is no integer.
    if (b == std::string_view::npos)
        return std::nullopt;
    const std::size_t e = text.find_last_not_of(" \t");
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    // from_chars takes a leading '-' but not '+', so the '+' is skipped here. "+-5" is refused,
    // and a lone "+" leaves first equal to last and fails below.
    if (*first == '+' && ++first != last && *first == '-')
        return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(first, last, n);
    // end != last refuses trailing text: " +42\t" gives 42, but "12a" gives nothing.
    if (first == last || ec != std::errc() || end != last)
        return std::nullopt;
    return n;
}

std::int32_t Field::asInteger() const {
    const Value v = value();
    if (v.isInteger())
        return static_cast<std::int32_t>(v.integer());
    if (v.isText())
        return static_cast<std::int32_t>(integerFromText(v.text()).value_or(0));
    return 0;
}

std::string Field::asUtf8() const {
    const Value v = value();
    if (v.isText())
        return v.text();
    if (v.isInteger())
        return std::to_string(v.integer());
    return {};
}

std::u16string Field::asWideText() const {
    return text::utf8ToUtf16(asUtf8());
}

std::string Field::asText8() const {
    return text::utf8ToCp1254(asUtf8());
}

void Field::setValue(const Value& v) {
    query_.d->setFieldValue(index_, v);
}

} // namespace data
