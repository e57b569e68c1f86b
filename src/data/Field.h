#pragma once

#include "data/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace data {

class Query;

// The kinds of field the windows declare. Names as the type-mismatch message gives them:
// "Smallint", "Integer", "WideString", "String".
enum class FieldType { SmallInt, Integer, WideString, String };
const char* fieldTypeName(FieldType type);
constexpr bool isIntegerType(FieldType type) {
    return type == FieldType::SmallInt || type == FieldType::Integer;
}

// The one rule for an integer written as text: decimal digits with an optional sign, blanks and
// tabs around it allowed. Nothing for any other text.
std::optional<std::int64_t> integerFromText(std::string_view text);

// A field object of a query, bound by name to a result column when the query opens.
// It reads and writes the query's current row (the edit buffer while editing or inserting).
class Field {
public:
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const std::string& name() const { return name_; }
    FieldType type() const { return type_; }
    int size() const { return size_; } // declared size of a text field; 0 for integers
    bool isLookup() const { return lookup_; }

    bool isNull() const;
    Value value() const;
    std::int32_t asInteger() const;    // NULL as 0; a text that is no integer as 0
    std::u16string asWideText() const; // whole value; NULL as empty
    std::string asUtf8() const;        // whole value; NULL as empty
    std::string asText8() const;       // Windows-1254, whole value; NULL as empty

    // Writing needs the query in edit or insert state. A text longer than the declared size
    // is cut to it (in UTF-16 characters), silently. Lookup fields cannot be written.
    void setValue(const Value& v);
    void setInteger(std::int32_t v) { setValue(Value(static_cast<std::int64_t>(v))); }
    void setText(std::string utf8) { setValue(Value(std::move(utf8))); }
    void clear() { setValue(Value()); }

private:
    friend class Query;
    Field(Query& query, std::string name, FieldType type, int size, bool lookup);

    Query& query_;
    std::string name_;
    FieldType type_;
    int size_;
    bool lookup_;
    std::size_t index_ = 0; // place in the query's field list
};

} // namespace data
