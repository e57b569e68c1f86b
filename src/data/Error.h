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

// A change refused because another program changed or deleted its row since it was read. The
// rows named were read again, and the change is not kept; other pending changes are.
class ConflictError : public Error {
public:
    using Error::Error;
};

} // namespace data
