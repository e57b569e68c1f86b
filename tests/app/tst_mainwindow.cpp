/*
 * Drives the main window, TForm1, and the exception and message reports through Qt Test against a
 * throwaway TestDatabase. ScriptedDialogs records every report and question instead of showing it
 * and returns queued answers, while RealMessageBoxes lets Qt's own boxes appear and records what
 * each showed. Database tests create the TestDatabase first, then the recorder, then the form,
 * because the form opens the database and may report while it is constructed. They then read the
 * file back through db.scalar to see what the form committed. The last group checks the window's
 * layout, tab order, key handling and sizing.
 */
#include "app/Application.h"
#include "app/ExceptionReport.h"
#include "app/Main.h"
#include "app/Program.h"
#include "support/RealMessageBoxes.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

using app::Answer;
using app::TForm1;

namespace {

// Caption and text of the question asked before the main window closes; the scripted and the real
// close tests compare against both.
const QString kCloseCaption = QStringLiteral("UYARI");
const QString kCloseText =
    QStringLiteral("Değişiklikleri kaydetmeden kapatmak istediğinizden emin misiniz ?");

// Changes the name of the first transponder through the query, as the grid would, and posts it.
void renameFirstTransponder(TForm1& form, const QString& name) {
    // Posting puts the change into the form's open transaction only: a later save commits it,
    // while a close answered Yes or a shutdown leaves it out of the file, as the tests below
    // check.
    data::Query& q = form.transponders();
    q.first();
    q.edit();
    q.fieldByName("Name").setText(name.toStdString());
    q.post();
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Each slot is one test; a slot with a _data partner runs once per row of that table.
    void reportCaptionAndFullStop_data();
    void reportCaptionAndFullStop();
    void applicationTitle_data();
    void applicationTitle();
    void abortShowsNothing();
    void realReportIsWideEnoughForItsCaption();
    void standardButtonsInTheDesktopLanguage();
    void lastResortReport_data();
    void lastResortReport();

    void startWithoutDatabase();
    void missingColumnLeavesTranspondersClosed();
    void closeAsksEveryTime();
    void closeQuestionEnterCloses();
    void noKeepsWindowAndChanges();
    void yesDiscardsUnsaved();
    void saveCommitsAndBeginsAnew();
    void savePostsTheRowBeingEdited();
    void saveWithARefusedPostCommitsNothing();
    void sessionEndAsksNothing();
    void programExitCode();

    void layout();
    void keyboardOrder();
    void enterPressesOnlyAFocusedButton();
    void aFailingCommandEndsAtItsBinding();
    void portListShowsEightAtATime();
    void progressBarTakesNoSpaceWhenHidden();
};

// The rows trace the rule: a message ending in a letter (a Turkish one too), a digit, a colon or a
// question mark gets a full stop added, while one ending in a closing parenthesis, full stop,
// exclamation mark or blank, and the empty message, are shown as they are.
void TestMainWindow::reportCaptionAndFullStop_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Unable to open"
                            << "Unable to open.";
    QTest::newRow("digit") << "code 5"
                           << "code 5.";
    QTest::newRow("colon") << "failed:"
                           << "failed:.";
    QTest::newRow("question mark") << "why?"
                                   << "why?.";
    QTest::newRow("closing parenthesis") << "Unable to open com port (win error code: 2)"
                                         << "Unable to open com port (win error code: 2)";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("blank") << "ends in a blank "
                           << "ends in a blank ";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("turkish letter") << "Kayıt yok ş"
                                    << "Kayıt yok ş.";
}

void TestMainWindow::reportCaptionAndFullStop() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Created before the report so the error is recorded here rather than shown.
    ScriptedDialogs dialogs;
    app::reportException(std::make_exception_ptr(std::runtime_error(message.toStdString())));
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text, shown);
    // The caption is the title derived from the running test program's own path.
    QCOMPARE(dialogs.errors().front().caption,
             app::applicationTitle(QCoreApplication::applicationFilePath()));
}

// The title is the program's file name cut at its first dot, first character kept as it is and the
// rest lowered: "C:/x/LOADER.EXE" gives "LOADER" and then "Loader", "my.prog.exe" gives "my",
// "kVQ" gives "kvq".
void TestMainWindow::applicationTitle_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");
    QTest::newRow("the program") << "/usr/local/bin/KVQLoader"
                                 << "Kvqloader";
    QTest::newRow("cut at the first dot") << "C:/x/LOADER.EXE"
                                          << "Loader";
    QTest::newRow("two dots, first kept lower") << "my.prog.exe"
                                                << "my";
    QTest::newRow("first kept as it is") << "kVQ"
                                         << "kvq";
}

void TestMainWindow::applicationTitle() {
    QFETCH(QString, program);
    QFETCH(QString, title);
    QCOMPARE(app::applicationTitle(program), title);
}

void TestMainWindow::abortShowsNothing() {
    ScriptedDialogs dialogs;
    // app::Abort is swallowed: no error and no question is recorded at all.
    app::reportException(std::make_exception_ptr(app::Abort()));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestMainWindow::realReportIsWideEnoughForItsCaption() {
    // A short message makes a narrow box; its caption must still fit in a title bar, beside the
    // window's icon and three buttons.
    RealMessageBoxes boxes;
    // A one-character message gives the narrowest box the report can have, so the caption rule
    // alone decides its width.
    app::reportMessage(QStringLiteral("x"));
    QCOMPARE(boxes.seen.size(), 1);
    const RealMessageBoxes::Seen& box = boxes.seen.front();
    QCOMPARE(box.caption, app::applicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(box.text, QStringLiteral("x."));
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int captionText = QFontMetrics(bold).horizontalAdvance(box.caption);
    // Each of the four title-bar items is allowed 24 pixels: a caption 60 pixels wide in bold
    // needs a box at least 60 + 96 = 156 pixels wide.
    QVERIFY2(box.width >= captionText + 4 * 24,
             qPrintable(QStringLiteral("%1 < %2").arg(box.width).arg(captionText + 4 * 24)));
    // The box is also at least as wide as app::captionWidth computes for the same caption.
    QVERIFY(box.width >= app::captionWidth(box.caption));
}

void TestMainWindow::standardButtonsInTheDesktopLanguage() {
    // Qt's standard buttons can show Turkish only when its Turkish qtbase translation file is in
    // Qt's translations directory, so the test is skipped without it.
    const QString qm = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                           .filePath(QStringLiteral("qtbase_tr.qm"));
    if (!QFileInfo::exists(qm))
        QSKIP("Qt's Turkish translation is not installed");
    // Mnemonic ampersands are stripped and the texts sorted, so the check depends neither on
    // accelerator placement nor on the platform's button order.
    auto buttons = [](const RealMessageBoxes::Seen& s) {
        QStringList texts = s.buttons;
        for (QString& t : texts)
            t.remove(QLatin1Char('&'));
        texts.sort();
        return texts;
    };
    // Shows a yes/no question, an ok/cancel question and a plain report, in that order, which
    // seen[0], seen[1] and seen[2] below rely on.
    auto askAll = [] {
        app::Dialogs::current().askYesNo(QStringLiteral("UYARI"), QStringLiteral("Soru ?"),
                                         Answer::Yes);
        app::Dialogs::current().askOkCancel(QStringLiteral("Confirm"),
                                            QStringLiteral("Delete record?"));
        app::reportMessage(QStringLiteral("Value out of bounds"));
    };
    RealMessageBoxes boxes;
    if (QLocale::system().language() == QLocale::Turkish) {
        // Under a Turkish desktop the application object has loaded them at its start.
        askAll();
        QCOMPARE(boxes.seen.size(), 3);
        QCOMPARE(buttons(boxes.seen[0]), QStringList({"Evet", "Hayır"}));
        // Cleared so that the second round is counted from zero.
        boxes.seen.clear();
    }
    {
        // The translations stay installed only while this object lives, so all three boxes are
        // shown inside its scope.
        const app::QtTranslations turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
        QVERIFY(turkish.loaded());
        askAll();
    }
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(buttons(boxes.seen[0]), QStringList({"Evet", "Hayır"}));
    QCOMPARE(buttons(boxes.seen[1]), QStringList({"Tamam", "İptal"}));
    QCOMPARE(buttons(boxes.seen[2]), QStringList({"Tamam"}));
    // The program's own texts stay as they are.
    QCOMPARE(boxes.seen[0].caption, QStringLiteral("UYARI"));
    QCOMPARE(boxes.seen[1].caption, QStringLiteral("Confirm"));
    // The question text keeps its question mark with nothing added, while the report below gets
    // its full stop.
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Delete record?"));
    QCOMPARE(boxes.seen[2].text, QStringLiteral("Value out of bounds."));
}

void TestMainWindow::lastResortReport_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("secondLine");
    QTest::newRow("letter") << "Error creating object"
                            << "Error creating object.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    // Unlike the exception report, anything but a full stop gets one.
    QTest::newRow("closing parenthesis") << "PurgeComm function failed (win error code: 5)"
                                         << "PurgeComm function failed (win error code: 5).";
}

// The caption is fixed; the text is two lines, the exception's type, module and address first and
// the message second.
void TestMainWindow::lastResortReport() {
    QFETCH(QString, message);
    QFETCH(QString, secondLine);
    ScriptedDialogs dialogs;
    app::reportLastResort(std::make_exception_ptr(std::runtime_error(message.toStdString())));
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().caption, QStringLiteral("Application Error"));
    const QStringList lines = dialogs.errors().front().text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    // The module is the file name of the running executable, escaped so its dots match literally;
    // the address must be upper-case hexadecimal.
    const QRegularExpression first(
        QStringLiteral("^Exception std::runtime_error in module %1 at [0-9A-F]+\\.$")
            .arg(QRegularExpression::escape(
                QFileInfo(QCoreApplication::applicationFilePath()).fileName())));
    QVERIFY2(first.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines[1], secondLine);
}

void TestMainWindow::startWithoutDatabase() {
    TestDatabase db(TestDatabase::NoFile);
    ScriptedDialogs dialogs;
    // The form tries to open the database while it is constructed; the single report is that
    // failure, and neither query opens nor a transaction begins.
    TForm1 form;
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(!form.connection().connected());
    QVERIFY(!form.satalites().isOpen());
    QVERIFY(!form.transponders().isOpen());
    QVERIFY(!form.connection().inTransaction());

    form.show();
    // With no transaction there is nothing to lose, so the close succeeds without the question.
    QVERIFY(form.close());
    QVERIFY(dialogs.questions().isEmpty());

    // "Kaydet" reports the failed commit and changes nothing.
    dialogs.clear();
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(!form.connection().inTransaction());
}

void TestMainWindow::missingColumnLeavesTranspondersClosed() {
    TestDatabase db(TestDatabase::Sample);
    // Dropping a column the transponder query needs makes only that query fail to open; the
    // connection and the satellite query still open.
    db.exec("ALTER TABLE Transponders DROP COLUMN Symbolrate");
    ScriptedDialogs dialogs;
    TForm1 form;
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text,
             QStringLiteral("Transponders: Field 'Symbolrate' not found."));
    QVERIFY(form.connection().connected());
    QVERIFY(form.satalites().isOpen());
    QVERIFY(!form.transponders().isOpen());
    // No transaction is begun once the second table has failed to open.
    QVERIFY(!form.connection().inTransaction());
}

void TestMainWindow::closeAsksEveryTime() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(dialogs.errors().isEmpty());
    // A form that opened both tables holds an open transaction from its start.
    QVERIFY(form.connection().inTransaction());
    form.show();

    // Nothing changed, right after a save, and again: the question every time.
    QVERIFY(!form.close());
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    QVERIFY(!form.close());
    QVERIFY(!form.close());
    QCOMPARE(dialogs.questions().size(), 3);
    for (const auto& q : dialogs.questions()) {
        QCOMPARE(q.kind, ScriptedDialogs::Shown::YesNo);
        QCOMPARE(q.caption, kCloseCaption);
        QCOMPARE(q.text, kCloseText);
        QCOMPARE(q.defaultAnswer, Answer::Yes);
    }
    QVERIFY(form.isVisible());
    QVERIFY(dialogs.errors().isEmpty());
}

void TestMainWindow::closeQuestionEnterCloses() {
    // Qt's own box: Yes is its default, so Enter closes the window.
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    // With this created after ScriptedDialogs, the close question below appears as a real box, and
    // onShown presses Return as soon as it is up.
    RealMessageBoxes boxes;
    boxes.onShown = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };
    QVERIFY(form.close());
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.front().caption, kCloseCaption);
    QCOMPARE(boxes.seen.front().text, kCloseText);
    QCOMPARE(boxes.seen.front().icon, QMessageBox::NoIcon);
    // The expected default is read from a box whose only button is Yes, so the comparison holds
    // whatever language Qt shows its buttons in.
    QCOMPARE(boxes.seen.front().defaultButton,
             QMessageBox(QMessageBox::NoIcon, {}, {}, QMessageBox::Yes).buttons().front()->text());
    form.shutdown();
}

void TestMainWindow::noKeepsWindowAndChanges() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    // Read through db.scalar, which does not see the form's uncommitted work, so this is the name
    // as stored in the file.
    const QVariant before = db.scalar("select Name from Transponders order by SatID, ID limit 1");
    renameFirstTransponder(form, QStringLiteral("Changed"));

    // Queues No as the answer to the next question.
    dialogs.answer(Answer::No);
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    QVERIFY(form.connection().inTransaction());
    // Declining keeps the form's transaction open with the rename still in it, and the file is
    // unchanged.
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1"), before);

    // A later "Kaydet" commits what was kept.
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1").toString(),
             QStringLiteral("Changed"));
}

void TestMainWindow::yesDiscardsUnsaved() {
    TestDatabase db;
    const QVariant before = db.scalar("select Name from Transponders order by SatID, ID limit 1");
    {
        ScriptedDialogs dialogs;
        TForm1 form;
        form.show();
        renameFirstTransponder(form, QStringLiteral("Lost"));
        dialogs.answer(Answer::Yes);
        QVERIFY(form.close());
        form.shutdown();
        QVERIFY(dialogs.errors().isEmpty());
    }
    // Answering Yes lets the window close, and the rename posted inside the transaction never
    // reaches the file.
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1"), before);
}

void TestMainWindow::saveCommitsAndBeginsAnew() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    renameFirstTransponder(form, QStringLiteral("Saved"));
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // The save commits and begins a new transaction at once; the level is 1, not nested.
    QVERIFY(form.connection().inTransaction());
    QCOMPARE(form.connection().transactionLevel(), 1);
    renameFirstTransponder(form, QStringLiteral("Unsaved"));
    // The second rename is only posted; shutdown ends the form without committing it, so the file
    // keeps "Saved".
    form.shutdown();
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1").toString(),
             QStringLiteral("Saved"));
    QVERIFY(dialogs.errors().isEmpty());
}

void TestMainWindow::savePostsTheRowBeingEdited() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    data::Query& q = form.transponders();

    // A typed change in the row being edited is posted and committed by "Kaydet".
    q.first();
    q.edit();
    q.fieldByName("Name").setText("Typed");
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // The save first posts the row being edited, which leaves the query in Browse, and then
    // commits.
    QCOMPARE(q.state(), data::DatasetState::Browse);
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1").toString(),
             QStringLiteral("Typed"));

    // A new row with nothing typed but its SatID stays unposted.
    const QVariant count = db.scalar("select count(*) from Transponders");
    q.insert();
    q.fieldByName("SatID").setInteger(1);
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // The new row stays in Insert and the row count is unchanged: the save neither posted it nor
    // reported it.
    QCOMPARE(q.state(), data::DatasetState::Insert);
    QCOMPARE(db.scalar("select count(*) from Transponders"), count);
    QVERIFY(dialogs.errors().isEmpty());
}

void TestMainWindow::saveWithARefusedPostCommitsNothing() {
    TestDatabase db;
    // The trigger refuses only updates that set Name to 'Bad', so the "Good" edit posts and the
    // later "Bad" edit fails when the save posts it.
    db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON Transponders WHEN NEW.Name = 'Bad' "
            "BEGIN SELECT RAISE(ABORT, 'bad name'); END");
    ScriptedDialogs dialogs;
    TForm1 form;
    data::Query& q = form.transponders();
    // Moves away from the first row so the accepted change and the refused one are on different
    // rows.
    q.moveTo(2);
    q.edit();
    q.fieldByName("Name").setText("Good");
    q.post();
    q.first();
    q.edit();
    q.fieldByName("Name").setText("Bad");
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);

    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(dialogs.errors().front().text.contains(QStringLiteral("bad name")));
    // The refused row stays in Edit with its typed value, and the error is reported once.
    QCOMPARE(q.state(), data::DatasetState::Edit);
    // Not even the earlier posted change was committed.
    QVERIFY(form.connection().hasUncommittedChanges());
    QCOMPARE(db.scalar("select count(*) from Transponders where Name = 'Good'").toInt(), 0);
}

void TestMainWindow::sessionEndAsksNothing() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    renameFirstTransponder(form, QStringLiteral("Lost"));
    // Read after the rename was posted; db.scalar still sees the committed name.
    const QVariant before = db.scalar("select Name from Transponders order by SatID, ID limit 1");
    // The session manager's last word at log-off: the application is told to quit while the
    // window is open. The window closes without its question and the loop ends.
    QCOMPARE(runInTheEventLoop(endOfSession), 0);
    QVERIFY(!form.isVisible());
    form.shutdown();
    QVERIFY(dialogs.questions().isEmpty());
    // The posted rename was not committed by the session end.
    QCOMPARE(db.scalar("select Name from Transponders order by SatID, ID limit 1"), before);
}

void TestMainWindow::programExitCode() {
    // The whole program, started without a database: one report, a window, a close that asks
    // nothing, exit code 0.
    TestDatabase db(TestDatabase::NoFile);
    ScriptedDialogs dialogs;
    bool closedAWindow = false;
    // Runs once runProgram's event loop has started and the window is up; it closes each TForm1
    // among the top-level windows and records whether the close went through.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<TForm1*>(w)) {
                QVERIFY(form->isVisible());
                closedAWindow = form->close();
            }
        }
    });
    // runProgram returns the program's exit code once the loop has ended, which the closed window
    // allows here.
    QCOMPARE(app::runProgram(), 0);
    QVERIFY(closedAWindow);
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(dialogs.questions().isEmpty());
}

void TestMainWindow::layout() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    // Geometries are checked only after the window system has exposed the window.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Valdorune Loader"));
    auto* combo = form.findChild<QComboBox*>("cmbComports");
    QVERIFY(combo);
    QCOMPARE(combo->currentText(), QStringLiteral("COM1"));
    // Twelve fixed port names, COM1 to COM12, with the first selected and no free typing.
    QCOMPARE(combo->count(), 12);
    QCOMPARE(combo->itemText(11), QStringLiteral("COM12"));
    QVERIFY(!combo->isEditable());

    struct Button {
        const char* name;
        const char* caption;
        QRect geometry;
        bool enabled;
    };
    // Exact geometries in the form's coordinates; "Gönder" starts disabled, and no button is the
    // default, so Enter is not taken by the window.
    const Button buttons[] = {
        {"btnConnect", "Baglan", QRect(100, 4, 61, 25), true},
        {"btnSave", "Kaydet", QRect(168, 4, 75, 25), true},
        {"btnSend", "Gönder", QRect(280, 4, 83, 25), false},
    };
    for (const Button& b : buttons) {
        auto* button = form.findChild<QPushButton*>(b.name);
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.caption));
        QCOMPARE(button->geometry(), b.geometry);
        QCOMPARE(button->isEnabled(), b.enabled);
        QVERIFY(!button->isDefault());
    }
    QVERIFY(!form.findChild<QPushButton*>("btnSave")->icon().isNull());

    auto* file = form.findChild<QMenu*>("File1");
    QVERIFY(file);
    QCOMPARE(file->title(), QStringLiteral("&Dosya"));
    auto* edit = form.findChild<QAction*>("EditSatNames1");
    QVERIFY(edit);
    QCOMPARE(edit->text(), QStringLiteral("&Uydu Isimlerini Düzenle"));

    auto* status = form.findChild<QStatusBar*>("StatusBar1");
    QVERIFY(status);
    QVERIFY(status->isSizeGripEnabled());
    QVERIFY(status->currentMessage().isEmpty());

    // Resizing changes the grid only; the panel's controls keep their places.
    auto* grid = form.findChild<QWidget*>("cxGrid1");
    const QRect comboBefore = combo->geometry();
    const int gridHeight = grid->height();
    // Growing the window by 100 by 50 must give all 50 extra pixels of height to the grid; QTRY
    // waits because the layout is redone after the resize event.
    form.resize(form.width() + 100, form.height() + 50);
    QTRY_COMPARE(grid->height(), gridHeight + 50);
    QCOMPARE(combo->geometry(), comboBefore);
    // The top panel keeps its 33-pixel height whatever the window's size.
    QCOMPARE(form.findChild<QWidget*>("Panel1")->height(), 33);
}

void TestMainWindow::keyboardOrder() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* grid = form.findChild<QWidget*>("cxGrid1");
    // The grid, or a child inside it, must hold the focus at start; QTRY waits for the focus to
    // settle after activation.
    QTRY_VERIFY(grid->hasFocus() || grid->isAncestorOf(QApplication::focusWidget()));

    // Presses Tab five times and records after each press the name of the focused widget or of its
    // nearest named parent, so an unnamed child inside a named control counts as that control.
    auto tabThrough = [&] {
        QStringList order;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* f = QApplication::focusWidget();
            while (f && f->objectName().isEmpty())
                f = f->parentWidget();
            order << (f ? f->objectName() : QString());
        }
        return order;
    };
    // "Gönder" is skipped while disabled.
    QCOMPARE(tabThrough(),
             QStringList({"cmbComports", "btnConnect", "btnSave", "cxGrid1", "cmbComports"}));
    form.findChild<QPushButton*>("btnSend")->setEnabled(true);
    // Focus is put back on the grid so the second round starts from the same place as the first.
    grid->setFocus();
    QCOMPARE(tabThrough(),
             QStringList({"cmbComports", "btnConnect", "btnSend", "btnSave", "cxGrid1"}));
}

void TestMainWindow::enterPressesOnlyAFocusedButton() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    // Every port name is resolved under a directory that does not exist, so connecting always
    // fails with a report and opens no real device.
    form.setPortResolver([](const std::string& name) { return "/nonexistent-kvq-test/" + name; });
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* connect = form.findChild<QPushButton*>("btnConnect");
    auto* save = form.findChild<QPushButton*>("btnSave");
    QSignalSpy connectClicks(connect, &QPushButton::clicked);
    QSignalSpy saveClicks(save, &QPushButton::clicked);

    // With the focus on the port list, Enter and Escape press no button.
    auto* combo = form.findChild<QComboBox*>("cmbComports");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::keyClick(combo, Qt::Key_Escape);
    // Neither key reached a button while the combo box had the focus.
    QCOMPARE(connectClicks.count() + saveClicks.count(), 0);

    // Enter on a focused button presses that one ("Baglan": "Gönder" is enabled, and the port,
    // which is not there, is reported).
    QVERIFY(dialogs.shown.isEmpty());
    connect->setFocus();
    QTest::keyClick(connect, Qt::Key_Return);
    QVERIFY(form.findChild<QPushButton*>("btnSend")->isEnabled());
    // The one error is the failed open of that port.
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(saveClicks.count(), 0);
}

void TestMainWindow::aFailingCommandEndsAtItsBinding() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    // As above: the port cannot exist, so the connect handler fails and reports.
    form.setPortResolver([](const std::string& name) { return "/nonexistent-kvq-test/" + name; });
    form.show();
    auto* connect = form.findChild<QPushButton*>("btnConnect");
    QSignalSpy clicks(connect, &QPushButton::clicked);
    QSignalSpy releases(connect, &QPushButton::released);
    QTest::mouseClick(connect, Qt::LeftButton);
    QCOMPARE(dialogs.errors().size(), 1); // no such port
    // The failure went no further than the handler: the button's click ran to its end.
    QCOMPARE(clicks.count(), 1);
    // released fired once and the button is up again, the signs that the click finished.
    QCOMPARE(releases.count(), 1);
    QVERIFY(!connect->isDown());
}

void TestMainWindow::portListShowsEightAtATime() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* combo = form.findChild<QComboBox*>("cmbComports");
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    QTRY_VERIFY(list->isVisible());
    const QRect shown = list->viewport()->rect();
    // Row index 7, the eighth port, lies wholly inside the popup's viewport, while index 8 does
    // not overlap it at all.
    QVERIFY(shown.contains(list->visualRect(combo->model()->index(7, 0))));
    QVERIFY(!shown.intersects(list->visualRect(combo->model()->index(8, 0))));
    combo->hidePopup();
}

void TestMainWindow::progressBarTakesNoSpaceWhenHidden() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* grid = form.findChild<QWidget*>("cxGrid1");
    auto* bar = form.findChild<QProgressBar*>("ProgressBar1");
    auto* status = form.findChild<QStatusBar*>("StatusBar1");
    QVERIFY(!bar->isVisible());
    QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
    const int statusTop = status->mapTo(&form, QPoint(0, 0)).y();
    // While hidden the bar leaves no gap: the grid's bottom edge sits exactly on the status bar's
    // top.
    QCOMPARE(grid->mapTo(&form, QPoint(0, grid->height())).y(), statusTop);

    const int gridHeight = grid->height();
    bar->show();
    // Shown, the bar takes 17 pixels from the grid and sits between it and the status bar, its
    // bottom on the status bar's top.
    QTRY_COMPARE(grid->height(), gridHeight - 17);
    QCOMPARE(bar->mapTo(&form, QPoint(0, bar->height())).y(), statusTop);
}

KVQ_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
