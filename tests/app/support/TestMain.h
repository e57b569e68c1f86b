#pragma once

#include "app/Application.h"

#include <QtTest>

#include <functional>

// Runs `scenario` from the application's own event loop, as in the program, and returns the
// loop's exit code when the loop ends (1 when it has not ended after a while, so that a test
// never hangs). The loop is left ready for the next one, also after a quit.
inline int runInTheEventLoop(const std::function<void()>& scenario) {
    QTimer start;
    start.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, scenario);
    start.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    return QApplication::exec();
}

// What the session manager's last word at log-off or system shutdown comes to: the application
// is told to quit. Only from within runInTheEventLoop: outside the application's own loop, a
// quit would leave every later event loop of the test ending at once.
inline void endOfSession() {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

// Like QTEST_MAIN, but with the program's own application object, so that an exception leaving
// a handler is shown as the exception report, as in the program.
#define KVQ_TEST_MAIN(TestClass)                                                                   \
    int main(int argc, char** argv) {                                                              \
        app::Application application(argc, argv);                                                  \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
