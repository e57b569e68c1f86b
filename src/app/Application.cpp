/*
 * Sets up the application object with the Fusion style and Qt's own translations, catches any
 * exception at notify so it is reported instead of leaving the event loop, and watches the
 * application object for a quit event so a session end can be told apart.
 */
#include "app/Application.h"

#include "app/ExceptionReport.h"

#include <QEvent>
#include <QLibraryInfo>
#include <QStyleFactory>

namespace app {

QtTranslations::QtTranslations(const QLocale& locale) {
    if (translator_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installed_ = QCoreApplication::installTranslator(&translator_);
}

QtTranslations::~QtTranslations() {
    // Skipped when the translator was never installed or the application object is already gone.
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
        // False tells Qt the event was not handled; the handler's work ends at the throw.
        return false;
    }
}

SessionEndWatch::SessionEndWatch() {
    QCoreApplication::instance()->installEventFilter(this);
}

SessionEndWatch::~SessionEndWatch() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool SessionEndWatch::eventFilter(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Quit && receiver == QCoreApplication::instance())
        ending_ = true;
    return false;
}

} // namespace app
