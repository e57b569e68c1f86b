#pragma once

#include "app/Dialogs.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

// For its lifetime the program shows Qt's own message boxes, each with its modal loop, instead of
// the scripted ones, and a timer answers them as a user would: each box is looked at while it is
// on the screen, then one of its buttons is clicked.
class RealMessageBoxes final : public QObject {
public:
    struct Seen {
        QString caption;
        QString text;
        QStringList buttons;   // their texts, as shown
        QString defaultButton; // its text, empty when none
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool applicationModal = false;
        int width = 0;        // of the box as shown
        int captionWidth = 0; // what its caption needs in the title bar's font
    };

    RealMessageBoxes();
    ~RealMessageBoxes() override;

    // Buttons for the next boxes, in order. A box with none queued gets its escape button (or
    // its only one), so that a test never hangs on a box.
    void answer(QMessageBox::StandardButton button) { answers_.push_back(button); }

    // Runs while a box is on the screen, before it is answered; it may answer it itself.
    std::function<void(QMessageBox&)> onShown;

    QList<Seen> seen;

private:
    void poll();

    app::Dialogs* previous_;
    std::deque<QMessageBox::StandardButton> answers_;
    QTimer timer_;
};
