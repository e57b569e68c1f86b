/*
 * While alive, replaces the installed dialogs object with real Qt message boxes and answers each
 * box from a 10 ms timer. On each tick the active modal widget is checked. A visible message box
 * not yet answered is recorded in seen and passed to onShown. It is then clicked with the next
 * queued button, else its escape button, else its only button, or else rejected.
 */
#include "support/RealMessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>

RealMessageBoxes::RealMessageBoxes() : previous_(&app::Dialogs::current()) {
    app::Dialogs::install(nullptr);
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &RealMessageBoxes::poll);
    timer_.start();
}

RealMessageBoxes::~RealMessageBoxes() {
    app::Dialogs::install(previous_);
}

void RealMessageBoxes::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("kvqAnswered").toBool())
        return;
    // The mark keeps a box from being answered twice, since it can remain the active modal widget
    // for ticks after its button is clicked.
    box->setProperty("kvqAnswered", true);

    Seen s;
    s.caption = box->windowTitle();
    s.text = box->text();
    for (QAbstractButton* b : box->buttons())
        s.buttons << b->text();
    if (QPushButton* d = box->defaultButton())
        s.defaultButton = d->text();
    s.icon = box->icon();
    s.applicationModal = box->windowModality() == Qt::ApplicationModal;
    s.width = box->width();
    s.captionWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(s.caption);
    seen.append(s);
    if (onShown) {
        onShown(*box);
        if (!box->isVisible())
            return; // answered there
    }

    QAbstractButton* press = nullptr;
    if (!answers_.empty()) {
        press = box->button(answers_.front());
        answers_.pop_front();
    }
    if (!press)
        press = box->escapeButton();
    if (!press && box->buttons().size() == 1)
        press = box->buttons().front();
    if (press)
        press->click();
    else
        box->reject();
}
