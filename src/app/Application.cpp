#include "app/Application.h"

#include "app/Dialogs.h"
#include "app/ExceptionReport.h"

#include <QEvent>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStyleFactory>

#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace app {

QtTranslations::QtTranslations(const QLocale& locale) {
    if (translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed_ = QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::removeTranslator(&translator_);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        return false;
    }
}

SessionEndWatch::SessionEndWatch() { QCoreApplication::instance()->installEventFilter(this); }

SessionEndWatch::~SessionEndWatch() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool SessionEndWatch::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Quit && receiver == QCoreApplication::instance())
        ending_ = true;
    return false;
}

namespace {

QString demangledName(const std::type_info& type) {
    int status = 0;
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
        if (!message.endsWith(QLatin1Char('.')))
            message += QLatin1Char('.');
        const QString text =
            QStringLiteral("Exception %1 in module %2 at %3.\n%4")
                .arg(className, program,
                     QStringLiteral("%1").arg(reinterpret_cast<quintptr>(&reportLastResort), 8,
                                              16, QLatin1Char('0')).toUpper(),
                     message);
        Dialogs::current().showError(QStringLiteral("Application Error"), text);
    } catch (...) {
    }
}

} // namespace app
