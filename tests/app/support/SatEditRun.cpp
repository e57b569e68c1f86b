#include "support/SatEditRun.h"

#include "app/ExceptionReport.h"
#include "app/Main.h"
#include "app/SatEdit.h"

#include <QAction>
#include <QTimer>
#include <QtTest>

bool useEditor(app::TForm1& form, const std::function<void(app::TFSatEdit&)>& inDialog) {
    bool ran = false;
    // A timer of this call's own: when no dialog is shown (the command asked and was told No),
    // nothing is left behind to fire in a later call's dialog.
    QTimer opener;
    opener.setSingleShot(true);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        app::TFSatEdit* dialog = app::FSatEdit.data();
        if (!dialog || !dialog->isVisible())
            return;
        ran = true;
        QVERIFY(dialog->isModal());
        inDialog(*dialog);
    });
    opener.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (app::FSatEdit)
            app::FSatEdit->reject();
    });
    guard.start(5000);
    // As the event loop would: a failure that leaves the handler goes to the exception report.
    try {
        form.findChild<QAction*>("EditSatNames1")->trigger();
    } catch (...) {
        app::reportException(std::current_exception());
    }
    return ran;
}
