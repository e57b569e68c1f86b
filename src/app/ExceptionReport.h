#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <type_traits>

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

// The last-resort report: a failure while the main window is built or destroyed. Caption
// "Application Error"; the text names the exception's class, the program file and an address,
// then the message on the next line with "." added unless it ends in one.
void reportLastResort(std::exception_ptr e) noexcept;

// Runs a handler bound to a control's signal or a widget's event. A failure that leaves it is
// reported here, at the binding: it must not unwind through the control's own code, which is not
// built to be left by an exception (it leaks, and the signal's other receivers are skipped).
// Returns what the handler returns (true for one that returns nothing), false after a failure.
template <class F> bool runHandler(F&& handler) noexcept {
    try {
        if constexpr (std::is_same_v<decltype(handler()), bool>) {
            return handler();
        } else {
            handler();
            return true;
        }
    } catch (...) {
        reportException(std::current_exception());
        return false;
    }
}

} // namespace app
