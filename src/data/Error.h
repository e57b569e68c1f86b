#pragma once

#include <stdexcept>
#include <string>

namespace data {

// A failure of the data-access layer. The message is what the user sees, built once where the
// failure is raised (with the query's name in front where the failure concerns a query).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, int sqliteCode = 0)
        : std::runtime_error(message), code_(sqliteCode) {}
    // SQLite's result code, or 0 when the failure is the layer's own.
    int sqliteCode() const noexcept { return code_; }

private:
    int code_;
};

} // namespace data
