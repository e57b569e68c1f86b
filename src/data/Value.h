#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace data {

// One cell as the database holds it: NULL, an integer or a text (UTF-8).
class Value {
public:
    Value() = default; // NULL
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(std::string utf8) : v_(std::move(utf8)) {}
    Value(const char* utf8) : v_(std::string(utf8)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    const std::string& text() const { return std::get<std::string>(v_); }

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, std::int64_t, std::string> v_;
};

} // namespace data
