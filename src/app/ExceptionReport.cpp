/*
 * Turns exceptions into error reports shown through Dialogs::current(). reportException rethrows
 * the captured exception to sort it: Abort shows nothing, a std::exception shows its what() text,
 * anything else a fixed text. reportMessage then supplies the application title as caption and
 * applies the "." rule. reportLastResort builds its own text instead. Each entry point catches its
 * own failures, so its noexcept holds.
 */
#include "app/ExceptionReport.h"

#include "app/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace app {

QString applicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    // Cut at the first dot, so "/opt/x/ABC.run.exe" gives "ABC" and then "Abc".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString reportText(const QString& message) {
    // "Done" becomes "Done." while "Done." and "(x)" stay as they are, since neither "." nor ")"
    // sorts after ".".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void reportMessage(const QString& message) noexcept {
    try {
        // Without an application object the file path cannot be asked for, so a fixed name stands
        // in for the caption source.
        const QString program = QCoreApplication::instance()
                                    ? QCoreApplication::applicationFilePath()
                                    : QStringLiteral("KVQLoader");
        Dialogs::current().showError(applicationTitle(program), reportText(message));
    } catch (...) {
        // The report is the last place a failure can go; there is nothing left to tell.
    }
}

void reportException(std::exception_ptr e) noexcept {
    try {
        std::rethrow_exception(e);
    } catch (const Abort&) {
    } catch (const std::exception& ex) {
        reportMessage(QString::fromUtf8(ex.what()));
    } catch (...) {
        reportMessage(QStringLiteral("Unknown error"));
    }
}

namespace {

QString demangledName(const std::type_info& type) {
    int status = 0;
    // The demangled buffer comes from malloc, hence std::free; a nonzero status or a null result
    // falls back to the raw type name.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type.name());
}

} // namespace

void reportLastResort(std::exception_ptr e) noexcept {
    QString className = QStringLiteral("unknown");
    QString message;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        className = demangledName(typeid(ex));
        message = QString::fromUtf8(ex.what());
    } catch (...) {
    }
    try {
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        // Unlike reportText, this also gives an empty message a lone ".".
        if (!message.endsWith(QLatin1Char('.')))
            message += QLatin1Char('.');
        // The address is this function's own, in hexadecimal, zero-padded to at least 8 digits and
        // upper-cased.
        const QString text = QStringLiteral("Exception %1 in module %2 at %3.\n%4")
                                 .arg(className, program,
                                      QStringLiteral("%1")
                                          .arg(reinterpret_cast<quintptr>(&reportLastResort), 8, 16,
                                               QLatin1Char('0'))
                                          .toUpper(),
                                      message);
        Dialogs::current().showError(QStringLiteral("Application Error"), text);
    } catch (...) {
    }
}

} // namespace app
