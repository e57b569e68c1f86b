#include "app/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace app {
namespace {

class MessageBoxDialogs final : public Dialogs {
public:
    Answer askYesNo(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    Answer askOkCancel(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::Question, caption, text,
                        QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    }

    void showError(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }
};

Dialogs* installed = nullptr;

} // namespace

Dialogs& Dialogs::current() {
    static MessageBoxDialogs messageBoxes;
    return installed ? *installed : messageBoxes;
}

void Dialogs::install(Dialogs* dialogs) { installed = dialogs; }

} // namespace app
