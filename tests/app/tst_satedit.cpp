/*
 * Exercises the satellite-list editor, TFSatEdit, opened from the main window through useEditor,
 * whose callback receives the open dialog and must close it. The tests cover the dialog's layout
 * and keys, what closing by the button or by the close box stores, and the main window's question
 * when its unsaved transponder changes would be lost to the reload after the editor. They also
 * cover failures: SQLite triggers refusing a post, a database file moved or removed, and a session
 * ending while the dialog is open. Each test builds a fresh TestDatabase, a ScriptedDialogs
 * recorder and a TForm1. It then checks results through satName and db.scalar, which read the file
 * directly.
 */
#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/Main.h"
#include "app/SatEdit.h"
#include "app/Upload.h"
#include "support/RealMessageBoxes.h"
#include "support/SatEditRun.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

using app::Answer;
using app::TForm1;
using app::TFSatEdit;

namespace {

// Question asked before the editor opens when the main window holds unsaved changes; it comes with
// the caption "UYARI".
const QString kReloadQuestion =
    QStringLiteral("Kaydedilmemiş değişiklikler kaybolacak. Devam etmek istiyor musunuz ?");

// Clicks the dialog's "Save && Close" button; the tests expect it and the close box to store edits
// alike.
void closeWithButton(TFSatEdit& d) {
    QTest::mouseClick(d.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
}
// Closes the dialog as its window's close box would, through the dialog's own close handling.
void closeWithCloseBox(TFSatEdit& d) {
    d.close();
}

// Key by key to whatever has the focus in the dialog: the first character opens the editor.
void typeInto(TFSatEdit& d, const QString& text) {
    // The focus widget is looked up again for every character, because after the first one the
    // typing must reach the editor that character opened.
    for (const QChar c : text)
        QTest::keyClicks(d.focusWidget(), QString(c));
}

// Reads a satellite's stored name by ID straight from the file, so only committed names are seen.
QString satName(const TestDatabase& db, int id) {
    return db.scalar("select Name from Satalites where ID = " + std::to_string(id)).toString();
}

} // namespace

class TestSatEdit : public QObject {
    Q_OBJECT

private slots:
    void dialogLayout();
    void renameShowsAfterReload();
    void writesWhileMainHoldsUnsavedChanges();
    void noKeepsEverything();
    void addAndDeleteSatellites();
    void firstKeysGoToTheGrid();
    void closingPostsAnEditAndATypedNewRow_data();
    void closingPostsAnEditAndATypedNewRow();
    void newSatelliteFromTheKeyboard_data();
    void newSatelliteFromTheKeyboard();
    void reloadQuestionEnterKeepsTheChanges();
    void nameTypedInTheGridIsStoredAtClose();
    void refusedPostAtCloseKeepsTheDialogOpen();
    void dialogCannotConnect();
    void databaseMissingAtReload();
    void usedTwiceReadsAfresh();
    void keysOnTheButtonAndTheGrid();
    void sessionEndWhileTheEditorIsOpen();
};

void TestSatEdit::dialogLayout() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The callback runs while the dialog is shown; every test closes it from inside the callback.
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Uydu Listesini Düzenle"));
        // A dialog window of the main window (it goes with it when that is minimised).
        QCOMPARE(d.windowType(), Qt::Dialog);
        QVERIFY(d.windowHandle());
        QCOMPARE(d.windowHandle()->transientParent(), form.windowHandle());
        // The dialog keeps its minimise and maximise buttons.
        QVERIFY(d.windowFlags() & Qt::WindowMinMaxButtonsHint);
        // 344 x 412 with the frame that the window system gives it.
        QTRY_COMPARE(d.frameGeometry().size(), QSize(344, 412));
        auto* button = d.findChild<QPushButton*>("BitBtn1");
        QVERIFY(button);
        // The doubled ampersand shows one literal "&" rather than marking a shortcut.
        QCOMPARE(button->text(), QStringLiteral("Save && Close"));
        QCOMPARE(button->geometry(), QRect(4, 8, 75, 25));
        QVERIFY(!button->isDefault());
        QVERIFY(d.satalites().isOpen());
        // The dialog's connection holds no transaction, so each post there is stored at once.
        QVERIFY(!d.connection().inTransaction());
        closeWithButton(d);
    }));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::renameShowsAfterReload() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(useEditor(form, [](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.first();
        // The dialog's first row is satellite 1, the one satName reads below.
        QCOMPARE(q.fieldByName("ID").asInteger(), 1);
        q.edit();
        q.fieldByName("Name").setText("Renamed Sat");
        q.post();
        closeWithCloseBox(d);
    }));
    QCOMPARE(satName(db, 1), QStringLiteral("Renamed Sat"));
    // The main window read both tables again, with a new transaction and nothing to ask before.
    QVERIFY(dialogs.shown.isEmpty());
    QVERIFY(form.transponders().isOpen());
    QVERIFY(form.connection().inTransaction());
    QVERIFY(!form.connection().hasUncommittedChanges());
    data::Query& t = form.transponders();
    // The transponder query is back on its first record, whose satellite is 1, and its SatName
    // field already shows the new name.
    QCOMPARE(t.recNo(), 1);
    QCOMPARE(t.fieldByName("SatID").asInteger(), 1);
    QCOMPARE(QString::fromStdString(t.fieldByName("SatName").asUtf8()),
             QStringLiteral("Renamed Sat"));
    // The grid's first group caption names the satellite as renamed.
    auto* grid = form.findChild<app::DataGrid*>("cxGrid1");
    QVERIFY(grid);
    const QModelIndex firstGroup = grid->model()->index(0, 0);
    QVERIFY(grid->isGroupRow(firstGroup));
    QCOMPARE(firstGroup.data().toString(), QStringLiteral("Satellite : Renamed Sat"));

    // And the next upload sends the new name in the first satellite's block.
    struct Memory final : stream::ByteSink, stream::BlockPause {
        std::vector<stream::Block> blocks;
        void write(const stream::Block& b) override { blocks.push_back(b); }
        void pause() override {}
    } device;
    app::QueryRows sats(form.satalites()), tps(form.transponders());
    // The same object serves as byte sink and pause target; the rows come from the main window's
    // two reloaded queries.
    stream::writeUploadStream(sats, tps, device, device, {});
    // Checked before indexing blocks[1], which the test expects to be the first satellite's name
    // block.
    QVERIFY(device.blocks.size() > 1);
    QCOMPARE(device.blocks[1], stream::satelliteNameBlock("Renamed Sat"));
}

void TestSatEdit::writesWhileMainHoldsUnsavedChanges() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    data::Query& t = form.transponders();
    t.first();
    // Read from the file so that the later check can show the unsaved change never reached it.
    const QVariant before = db.scalar("select Name from Transponders where rowid = 1");
    t.edit();
    t.fieldByName("Name").setText("Unsaved");
    t.post();

    // Yes is queued for the reload question that the posted change makes the command ask.
    dialogs.answer(Answer::Yes);
    QVERIFY(useEditor(form, [](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.first();
        q.edit();
        q.fieldByName("Name").setText("While Held");
        q.post(); // stored at once, beside the main window's unsaved change
        closeWithButton(d);
    }));
    QCOMPARE(dialogs.questions().size(), 1);
    QCOMPARE(dialogs.questions().front().caption, QStringLiteral("UYARI"));
    QCOMPARE(dialogs.questions().front().text, kReloadQuestion);
    QVERIFY(dialogs.errors().isEmpty());
    QCOMPARE(satName(db, 1), QStringLiteral("While Held"));
    // After Yes the unsaved transponder change is gone.
    QVERIFY(!form.connection().hasUncommittedChanges());
    QCOMPARE(db.scalar("select Name from Transponders where rowid = 1"), before);
    t.first();
    // The reloaded query no longer shows the discarded name.
    QVERIFY(QString::fromStdString(t.fieldByName("Name").asUtf8()) != QStringLiteral("Unsaved"));
}

void TestSatEdit::noKeepsEverything() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    data::Query& t = form.transponders();

    // A posted change, and then a typed change in the row being edited: each makes it ask.
    t.first();
    t.edit();
    t.fieldByName("Name").setText("Typed");
    dialogs.answer(Answer::No);
    // With No the test expects useEditor to return false, and the typed row stays in Edit with its
    // value, unposted.
    QVERIFY(!useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QCOMPARE(t.state(), data::DatasetState::Edit);
    QCOMPARE(QString::fromStdString(t.fieldByName("Name").asUtf8()), QStringLiteral("Typed"));
    t.post();
    dialogs.answer(Answer::No);
    // Declined again after posting; the change stays uncommitted in the main window's transaction.
    QVERIFY(!useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QVERIFY(form.connection().hasUncommittedChanges());
    // Both kinds of pending change, typed and posted, asked the question.
    QCOMPARE(dialogs.questions().size(), 2);

    // After a save there is nothing to lose, so nothing is asked.
    QTest::mouseClick(form.findChild<QPushButton*>("btnSave"), Qt::LeftButton);
    // Cleared so only what the third use shows is checked.
    dialogs.clear();
    QVERIFY(useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::addAndDeleteSatellites() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    const int before = db.scalar("select count(*) from Satalites").toInt();
    const int maxId = db.scalar("select max(ID) from Satalites").toInt();
    {
        TForm1 form;
        QVERIFY(useEditor(form, [](TFSatEdit& d) {
            data::Query& q = d.satalites();
            // The new row goes after the last, and the first satellite is then removed; closing
            // with the close box stores both.
            q.last();
            q.insert();
            q.fieldByName("Name").setText("New Sat");
            q.post();
            q.first();
            q.remove();
            closeWithCloseBox(d);
        }));
        QVERIFY(dialogs.errors().isEmpty());
        QCOMPARE(db.scalar("select count(*) from Satalites").toInt(), before);
        // The new satellite takes the next ID after the largest, e.g. 7 when the largest was 6;
        // the count is unchanged because one row was added and one removed.
        QCOMPARE(db.scalar("select ID from Satalites where Name = 'New Sat'").toInt(), maxId + 1);
        QCOMPARE(db.scalar("select count(*) from Satalites where ID = 1").toInt(), 0);

        // Yes lets the main window close and drop its own transaction.
        dialogs.answer(Answer::Yes);
        form.show();
        QVERIFY(form.close());
        form.shutdown();
    }
    // The main window's rollback at exit does not bring the satellite back.
    QCOMPARE(db.scalar("select count(*) from Satalites where ID = 1").toInt(), 0);
    QCOMPARE(db.scalar("select count(*) from Satalites where Name = 'New Sat'").toInt(), 1);
}

void TestSatEdit::firstKeysGoToTheGrid() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        auto* grid = d.findChild<app::DataGrid*>("cxGrid1");
        // The grid has the focus, on its focused row, highlighted.
        QCOMPARE(d.focusWidget(), grid);
        QApplication::setActiveWindow(&d); // as a window manager does
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QCOMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(grid->currentIndex().row(), 0);
        QCOMPARE(grid->selectionModel()->selectedRows(), QModelIndexList{grid->currentIndex()});
        // Enter opens the row's editor rather than pressing "Save && Close"; a letter goes into
        // the editor.
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        QVERIFY(d.isVisible());
        QVERIFY(grid->activeEditor());
        QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
        QVERIFY(!grid->activeEditor());
        // Without Enter, typing alone opens the editor holding the typed characters.
        typeInto(d, "Qx");
        QVERIFY(grid->activeEditor());
        QCOMPARE(grid->activeEditor()->property("text").toString(), QStringLiteral("Qx"));
        // Two Escapes leave the editor and the row, so nothing typed is stored, as the check after
        // the dialog shows.
        QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
        QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
        closeWithCloseBox(d);
        QVERIFY(!d.isVisible());
    }));
    QVERIFY(satName(db, 1) != QStringLiteral("Q"));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::closingPostsAnEditAndATypedNewRow_data() {
    QTest::addColumn<bool>("withButton");
    QTest::newRow("Save && Close") << true;
    QTest::newRow("close box") << false;
}

void TestSatEdit::closingPostsAnEditAndATypedNewRow() {
    QFETCH(bool, withButton);
    // Both helpers take a TFSatEdit&, so either can be picked by the data row and used in every
    // callback below.
    const auto closeIt = withButton ? closeWithButton : closeWithCloseBox;
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    const int before = db.scalar("select count(*) from Satalites").toInt();

    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.first();
        // The edit is not posted before closing; the close itself must post it.
        q.edit();
        q.fieldByName("Name").setText("Edited");
        closeIt(d);
        QVERIFY(!d.isVisible());
    }));
    QCOMPARE(satName(db, 1), QStringLiteral("Edited"));

    // A new row that holds a typed name is stored as well; one with nothing typed is dropped.
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.insert();
        q.fieldByName("Name").setText("Stored At Close");
        closeIt(d);
        QVERIFY(!d.isVisible());
    }));
    QCOMPARE(db.scalar("select count(*) from Satalites").toInt(), before + 1);
    QCOMPARE(db.scalar("select count(*) from Satalites where Name = 'Stored At Close'").toInt(), 1);
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        // A new row with nothing typed.
        d.satalites().insert();
        closeIt(d);
        QVERIFY(!d.isVisible());
    }));
    // The count is still before + 1: the empty row was dropped, not stored.
    QCOMPARE(db.scalar("select count(*) from Satalites").toInt(), before + 1);
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::newSatelliteFromTheKeyboard_data() {
    QTest::addColumn<bool>("withButton");
    QTest::addColumn<bool>("enter"); // Enter before closing, or the editor still open
    QTest::newRow("Enter, Save && Close") << true << true;
    QTest::newRow("Enter, close box") << false << true;
    QTest::newRow("editor open, close box") << false << false;
}

void TestSatEdit::newSatelliteFromTheKeyboard() {
    QFETCH(bool, withButton);
    QFETCH(bool, enter);
    TestDatabase db;
    // The trigger refuses only inserts named 'Bad', so the first new row is stored and the second
    // fails when posted.
    db.exec("CREATE TRIGGER refuse BEFORE INSERT ON Satalites WHEN NEW.Name = 'Bad' "
            "BEGIN SELECT RAISE(ABORT, 'no bad names'); END");
    ScriptedDialogs dialogs;
    TForm1 form;
    const int before = db.scalar("select count(*) from Satalites").toInt();
    // Insert starts a new row, the name is typed key by key, Enter is pressed only when the data
    // row asks for it, and the dialog is then closed the chosen way.
    auto typeNewRow = [&](TFSatEdit& d, const char* name) {
        QTest::keyClick(d.focusWidget(), Qt::Key_Insert);
        typeInto(d, name);
        if (enter)
            QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        (withButton ? closeWithButton : closeWithCloseBox)(d);
    };
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        typeNewRow(d, "Yeni Uydu");
        QVERIFY(!d.isVisible());
    }));
    QCOMPARE(db.scalar("select count(*) from Satalites").toInt(), before + 1);
    QCOMPARE(db.scalar("select count(*) from Satalites where Name = 'Yeni Uydu'").toInt(), 1);
    QVERIFY(dialogs.shown.isEmpty());

    // Refused, the dialog stays open with the new row as typed; Escape drops it.
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        typeNewRow(d, "Bad");
        QVERIFY(d.isVisible());
        QCOMPARE(dialogs.errors().size(), 1);
        QVERIFY(dialogs.errors().front().text.contains(QStringLiteral("no bad names")));
        // The refused row is still in Insert with what was typed, and the dialog stayed open.
        QCOMPARE(d.satalites().state(), data::DatasetState::Insert);
        auto* grid = d.findChild<app::DataGrid*>("cxGrid1");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Escape);
        closeWithCloseBox(d);
        QVERIFY(!d.isVisible());
    }));
    // Only the first new row was stored; the dropped one left nothing behind.
    QCOMPARE(db.scalar("select count(*) from Satalites").toInt(), before + 1);
}

void TestSatEdit::reloadQuestionEnterKeepsTheChanges() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    data::Query& t = form.transponders();
    t.first();
    t.edit();
    t.fieldByName("Name").setText("Unsaved");
    t.post();

    // The scripted question is asked with No as its default ...
    QVERIFY(!useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QCOMPARE(dialogs.questions().size(), 1);
    // The reload question defaults to No, unlike the main window's close question, which defaults
    // to Yes.
    QCOMPARE(dialogs.questions().front().defaultAnswer, Answer::No);

    // ... and Qt's own box, answered with Enter, keeps the changes and opens no dialog.
    RealMessageBoxes boxes;
    boxes.onShown = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };
    QVERIFY(!useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.front().caption, QStringLiteral("UYARI"));
    QCOMPARE(boxes.seen.front().text, kReloadQuestion);
    QCOMPARE(boxes.seen.front().icon, QMessageBox::NoIcon);
    // The expected default text is read from a box with only a No button, so it matches in any
    // language.
    QCOMPARE(boxes.seen.front().defaultButton,
             QMessageBox(QMessageBox::NoIcon, {}, {}, QMessageBox::No).buttons().front()->text());
    // Enter took the default No: the posted change is still uncommitted, and the row still reads
    // as typed.
    QVERIFY(form.connection().hasUncommittedChanges());
    t.first();
    QCOMPARE(QString::fromStdString(t.fieldByName("Name").asUtf8()), QStringLiteral("Unsaved"));
}

void TestSatEdit::nameTypedInTheGridIsStoredAtClose() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        auto* grid = d.findChild<app::DataGrid*>("cxGrid1");
        QVERIFY(grid);
        // The key is not shown: one column, headed by the field's name.
        QCOMPARE(grid->model()->columnCount(), 1);
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        // The single name column is 200 pixels wide.
        QCOMPARE(grid->columnWidth(0), 200);
        grid->setFocus();
        // A typed character opens the editor with it; the editor takes 16 characters at most.
        QTest::keyClicks(grid, "Y");
        QTRY_VERIFY(grid->activeEditor());
        // "Y" and these 23 characters make 24; the editor keeps the first 16, "Yeni Uydu " (10)
        // and "123456" (6).
        QTest::keyClicks(grid->activeEditor(), "eni Uydu 12345678901234");
        closeWithCloseBox(d); // with the editor still open
        QVERIFY(!d.isVisible());
    }));
    // Stored on satellite 1, the grid's current row when the dialog opened.
    QCOMPARE(satName(db, 1), QStringLiteral("Yeni Uydu 123456"));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::refusedPostAtCloseKeepsTheDialogOpen() {
    TestDatabase db;
    // The trigger refuses only updates that set Name to 'Bad'.
    db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON Satalites WHEN NEW.Name = 'Bad' "
            "BEGIN SELECT RAISE(ABORT, 'no bad names'); END");
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.first();
        q.edit();
        q.fieldByName("Name").setText("Bad");
        closeWithButton(d);
        // The refused post stops the close: the dialog is still shown and modal, the error is
        // reported once, and the row keeps its typed value in Edit.
        QVERIFY(d.isVisible());
        QVERIFY(d.isModal());
        QCOMPARE(dialogs.errors().size(), 1);
        QVERIFY(dialogs.errors().front().text.contains(QStringLiteral("no bad names")));
        QCOMPARE(q.state(), data::DatasetState::Edit);
        QCOMPARE(QString::fromStdString(q.fieldByName("Name").asUtf8()), QStringLiteral("Bad"));
        // Cancelling the edit leaves nothing to post, so the next close goes through.
        q.cancel();
        closeWithCloseBox(d);
        QVERIFY(!d.isVisible());
    }));
    QVERIFY(satName(db, 1) != QStringLiteral("Bad"));
}

void TestSatEdit::dialogCannotConnect() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    // Moving the file away before the command makes the dialog's own connect fail; moving it back
    // inside the callback lets the main window's later reload find it.
    const QString aside = db.path() + QStringLiteral(".aside");
    QVERIFY(QFile::rename(db.path(), aside));
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        QCOMPARE(dialogs.errors().size(), 1); // reported before the dialog was shown
        QVERIFY(!d.satalites().isOpen());
        QVERIFY(QFile::rename(aside, db.path()));
        closeWithButton(d);
    }));
    // The reload went on as usual.
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(form.transponders().isOpen());
    QVERIFY(form.connection().inTransaction());
}

void TestSatEdit::databaseMissingAtReload() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    // Removed after the form opened it, so the dialog's connect and then the reload both fail.
    QVERIFY(QFile::remove(db.path()));
    QVERIFY(useEditor(form, [](TFSatEdit& d) { closeWithButton(d); }));
    QCOMPARE(dialogs.errors().size(), 2); // the dialog's connect, then the reload's
    // The failed reload leaves the form disconnected with both queries closed and no transaction,
    // so the close that follows asks nothing.
    QVERIFY(!form.connection().connected());
    QVERIFY(!form.transponders().isOpen());
    QVERIFY(!form.satalites().isOpen());
    QVERIFY(!form.connection().inTransaction());
    QVERIFY(form.close());
    QVERIFY(dialogs.questions().isEmpty());
}

void TestSatEdit::usedTwiceReadsAfresh() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    // The guarded pointer turns null once the dialog is deleted, which shows each use gets a new
    // dialog.
    QPointer<TFSatEdit> first;
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        first = &d;
        data::Query& q = d.satalites();
        q.first();
        q.edit();
        q.fieldByName("Name").setText("First Use");
        closeWithButton(d);
    }));
    QVERIFY(first.isNull()); // destroyed by the command
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        data::Query& q = d.satalites();
        q.first();
        // The second dialog reads the name the first stored at close.
        QCOMPARE(QString::fromStdString(q.fieldByName("Name").asUtf8()),
                 QStringLiteral("First Use"));
        closeWithButton(d);
    }));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::keysOnTheButtonAndTheGrid() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        auto* grid = d.findChild<app::DataGrid*>("cxGrid1");
        auto* button = d.findChild<QPushButton*>("BitBtn1");
        // Escape and Enter in the grid close nothing: the button is neither cancel nor default.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Escape);
        QTest::keyClick(grid, Qt::Key_Return);
        QTest::keyClick(grid, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        // Enter on the focused button presses it, with the row being edited posted.
        data::Query& q = d.satalites();
        q.first();
        q.edit();
        q.fieldByName("Name").setText("By Enter");
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QVERIFY(!d.isVisible());
    }));
    // The edit was posted and stored by the Enter on the button.
    QCOMPARE(satName(db, 1), QStringLiteral("By Enter"));
    QVERIFY(dialogs.shown.isEmpty());
}

void TestSatEdit::sessionEndWhileTheEditorIsOpen() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    form.show();
    const QString before = satName(db, 1);
    bool ran = false;
    // At log-off the dialog ends as if cancelled: the row being edited is not posted, the menu
    // command finishes as usual, and the main window closes without its question.
    QCOMPARE(runInTheEventLoop([&] {
                 ran = useEditor(form, [](TFSatEdit& d) {
                     data::Query& q = d.satalites();
                     q.first();
                     q.edit();
                     q.fieldByName("Name").setText("Not Posted");
                     endOfSession();
                     QVERIFY(!d.isVisible());
                 });
             }),
             0);
    // useEditor still returned true after the dialog ended this way.
    QVERIFY(ran);
    // The row being edited at log-off was not stored.
    QCOMPARE(satName(db, 1), before);
    QVERIFY(!form.isVisible());
    QVERIFY(form.transponders().isOpen()); // the reload ran
    QVERIFY(dialogs.shown.isEmpty());
}

KVQ_TEST_MAIN(TestSatEdit)
#include "tst_satedit.moc"
