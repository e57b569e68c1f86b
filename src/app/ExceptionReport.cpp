#include "app/ExceptionReport.h"

#include "app/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace app {

QString applicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString reportText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void reportMessage(const QString& message) noexcept {
    try {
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

} // namespace app
