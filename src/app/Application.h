#pragma once

#include <QApplication>

namespace app {

// The application object. Every handler runs from Qt's event loop through notify(); an exception
// that leaves a handler is caught there and shown as the exception report, so none ever crosses
// the event loop.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The last-resort report: a failure while the main window is built or destroyed. Caption
// "Application Error"; the text names the exception's class, the program file and an address,
// then the message on the next line with "." added unless it ends in one.
void reportLastResort(std::exception_ptr e) noexcept;

} // namespace app
