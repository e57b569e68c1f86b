#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace app {

// A silent abort: ends a handler like any failure, but the report shows nothing.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A failure of the windows' own, with the text the user sees (e.g. "Value out of bounds").
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application title, made from the program file's name: without its folder, cut before its
// first ".", the first character kept and the rest lower-cased ("KVQLoader" gives "Kvqloader").
QString applicationTitle(const QString& programPath);

// The report's text: a "." is added when the message is not empty and its last character
// comes after "." in the character table (a letter, a digit, ":" or "?", but not ")" or " ").
QString reportText(const QString& message);

// Shows the exception report for `e` through the installed dialogs: caption the application
// title, text the message with the "." rule. An Abort shows nothing. Never throws.
void reportException(std::exception_ptr e) noexcept;
void reportMessage(const QString& message) noexcept;

// Runs a handler bound to a control's signal. A failure that leaves it is reported here, at the
// binding: it must not unwind through the control's own code, which is not built to be left by
// an exception (it leaks, and the signal's other receivers are skipped).
template <class F> void runHandler(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        reportException(std::current_exception());
    }
}

} // namespace app
