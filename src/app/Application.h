#pragma once

#include <QApplication>
#include <QTranslator>

class QEvent;

namespace app {

// Qt's own texts (the standard buttons' Yes, No, OK, Cancel, ...) in the language of `locale`,
// from the translations that come with Qt, for as long as this lives. The program's own texts
// are not translated: they stay as they are.
class QtTranslations {
public:
    explicit QtTranslations(const QLocale& locale);
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Whether a translation was found for the locale (English needs none).
    bool loaded() const { return installed_; }

private:
    QTranslator translator_;
    bool installed_ = false;
};

// The application object. Every handler runs from Qt's event loop through notify(); an exception
// that leaves a handler is caught there and shown as the exception report, so none ever crosses
// the event loop.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // The standard buttons in the desktop's language, as the desktop's own boxes show them.
    QtTranslations qtTranslations_{QLocale::system()};
};

// Tells whether the session is ending (log-off, system shutdown). The session manager's last word
// reaches the application as a request to quit; nothing else in this program asks to quit while
// one of its windows is open, so a quit request seen while its holder lives means the session
// ends: the windows then close without their questions and close handlers, and nothing is
// committed. The earlier request to save is not that sign: it also comes at a mere checkpoint,
// and a log-off that another program cancels.
class SessionEndWatch final : public QObject {
public:
    SessionEndWatch();
    ~SessionEndWatch() override;
    bool ending() const { return ending_; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    bool ending_ = false;
};

} // namespace app
