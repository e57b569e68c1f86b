#include "app/Dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMessageBox>

#include <algorithm>

namespace app {
namespace {

// The report: a box with a short message is narrow, and a window manager then cuts its
// caption. It is made at least as wide as the caption needs in a title bar.
class ReportBox final : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* e) override {
        const bool handled = QMessageBox::event(e);
        // The box sets its own fixed size when it is shown and when its layout changes.
        if ((e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) &&
            width() < captionWidth(windowTitle()))
            setFixedWidth(captionWidth(windowTitle()));
        return handled;
    }
};

} // namespace

int captionWidth(const QString& caption) {
    // Title bars mostly show the caption in bold and larger than the window's text, beside the
    // window's icon and three buttons, each about as wide as the bar is high.
    QFont title = QApplication::font();
    title.setBold(true);
    if (title.pointSizeF() > 0)
        title.setPointSizeF(title.pointSizeF() * 1.25);
    else
        title.setPixelSize(title.pixelSize() * 5 / 4);
    const QFontMetrics metrics(title);
    const int button = std::max(24, metrics.height() + 8);
    return metrics.horizontalAdvance(caption) + 4 * button + 2 * metrics.height();
}

namespace {

class MessageBoxDialogs final : public Dialogs {
public:
    Answer askYesNo(const QString& caption, const QString& text, Answer defaultAnswer) override {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }

    Answer askOkCancel(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                        QApplication::activeWindow());
        box.setDefaultButton(QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    }

    void showError(const QString& caption, const QString& text) override {
        ReportBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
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

void Dialogs::install(Dialogs* dialogs) {
    installed = dialogs;
}

} // namespace app
