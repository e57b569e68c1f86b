// Another program writing the file while the windows show it: a save or a post that meets a row
// changed since it was read names it, shows the row as the file holds it, keeps the focus where
// it was and never blocks the other unsaved changes; the satellite editor keeps another
// program's rename. Once with the real message box.

#include "PtyDevice.h"
#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/GridModel.h"
#include "app/Main.h"
#include "app/SatEdit.h"
#include "stream/UploadStream.h"
#include "support/GridHarness.h"
#include "support/RealMessageBoxes.h"
#include "support/SatEditRun.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"
#include "text/Cp1254.h"

#include <QAction>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using app::TForm1;
using app::TFSatEdit;

namespace {

const QString kTrt1 = QStringLiteral("satellite \"Türksat 4A\", transponder \"TRT 1\"");

QString staleOne(const QString& caption, bool atCommit, const QString& table = "Transponders") {
    return QString(atCommit ? "Nothing was saved. " : "") +
           "Another program changed or deleted a row of the table " + table +
           " since it was read: " + caption +
           ". The change to it was not saved, and the row was read again from the file." +
           (atCommit ? " The other changes are kept: save again to store them." : "");
}

// The same for a row that is gone from the file.
QString goneOne(const QString& caption) {
    return staleOne(caption, false)
        .replace(QStringLiteral("the row was read again from the file."),
                 QStringLiteral("the row is no longer in the file."));
}

app::DataGrid& gridOf(QWidget& window) {
    return *window.findChild<app::DataGrid*>(QStringLiteral("cxGrid1"));
}

void showActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QWidget* focused() {
    return QApplication::focusWidget();
}

// Types `text` over a cell of a query row, as the user does: F2, select all, type.
void retype(app::DataGrid& grid, int queryRow, const char* field, const QString& text) {
    app::GridModel& m = *grid.gridModel();
    if (m.grouped())
        grid.expand(m.groupIndexOfQueryRow(queryRow));
    grid.setFocus();
    retypeCell(grid, m.indexOfQueryRow(queryRow, m.modelColumnOf(field)), text);
}

QString shown(app::DataGrid& grid, int queryRow, const char* field) {
    app::GridModel& m = *grid.gridModel();
    return m.displayText(m.indexOfQueryRow(queryRow, m.modelColumnOf(field)));
}

// The grid's focus stands on the query's current row.
bool focusOnCurrentRow(app::DataGrid& grid) {
    const data::Query& q = *grid.query();
    return grid.gridModel()->queryRow(grid.currentIndex()) == q.recNo() - 1 &&
           grid.gridModel()->isDataRow(grid.currentIndex());
}

void clickSave(TForm1& form) {
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnSave")), Qt::LeftButton);
}

int queryRowOf(const data::Query& q, const char* name) {
    for (int r = 0; r < q.recordCount(); ++r)
        if (q.valueAt(r, "Name") == data::Value(name))
            return r;
    return -1;
}

// The main window over the sample file, shown, its questions and reports scripted.
struct MainWindow {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    app::DataGrid& grid = gridOf(form);
    data::Query& q = form.transponders();

    MainWindow() { showActive(form); }
    // A new name typed into a row, posted by moving down from it.
    void rename(int queryRow, const QString& name) {
        retype(grid, queryRow, "Name", name);
        QTest::keyClick(focused(), Qt::Key_Down);
    }
};

} // namespace

class TestSecondWriter : public QObject {
    Q_OBJECT

private slots:
    void saveMeetsARowDeletedAndItsRowidReused();
    void aMoveMeetsAnEarlierChangeOfTheSameCell();
    void theEditedRowDeletedMeanwhile();
    void theRealMessageBoxAtSave();
    void theSatelliteEditorKeepsAnotherProgramsRename();
    void aRowReadAgainIsSentUnderItsNewSatellite();
    void aRowReadAgainMovesWithTheFocusUnderTheRealMessageBox();
    void aChangeTheFileNoLongerTakesBlocksOneSaveAtMost();
};

void TestSecondWriter::saveMeetsARowDeletedAndItsRowidReused() {
    MainWindow w;
    auto& [db, dialogs, form, grid, q] = w;

    w.rename(0, QStringLiteral("Bizim")); // posted, not saved
    w.rename(10, QStringLiteral("Öteki"));
    QCOMPARE(q.recNo(), 12);
    QVERIFY(dialogs.errors().isEmpty());

    // Another program deletes "TRT 1" and puts a row of its own under the same rowid.
    db.exec("DELETE FROM Transponders WHERE rowid = 1;"
            "INSERT INTO Transponders (rowid, SatID, ID, Name, Frequency, Polarisation,"
            " Symbolrate) VALUES (1, 6, 9, 'Yabancı', 12000, 'Hor', 27500)");
    const QString focusedName = shown(grid, 11, "Name");
    clickSave(form);

    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text, staleOne(kTrt1, true));
    QCOMPARE(db.scalar("select Name from Transponders where rowid = 1").toString(),
             QStringLiteral("Yabancı"));
    QCOMPARE(db.scalar("select count(*) from Transponders where Name in ('Bizim', 'Öteki')"),
             QVariant(0));
    // The row shows what the file holds under its rowid, at the place the query's order gives
    // it (satellite 6, ID 9: the last row); the focus stayed on its row, one place up.
    QCOMPARE(q.recNo(), 11);
    QCOMPARE(shown(grid, 10, "Name"), focusedName);
    QVERIFY(focusOnCurrentRow(grid));
    QCOMPARE(queryRowOf(q, "Bizim"), -1);
    QCOMPARE(queryRowOf(q, "Yabancı"), q.recordCount() - 1);

    clickSave(form); // the other change is saved now
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(!form.connection().hasUncommittedChanges());
    QCOMPARE(db.scalar("select count(*) from Transponders where Name = 'Öteki'"), QVariant(1));
    QCOMPARE(db.scalar("select Name from Transponders where rowid = 1").toString(),
             QStringLiteral("Yabancı"));
    QCOMPARE(db.scalar("pragma integrity_check").toString(), QStringLiteral("ok"));
}

void TestSecondWriter::aMoveMeetsAnEarlierChangeOfTheSameCell() {
    MainWindow w;
    auto& [db, dialogs, form, grid, q] = w;

    w.rename(0, QStringLiteral("Bizim"));
    db.exec("UPDATE Transponders SET Name = 'Başka' WHERE rowid = 1");

    // The move from the edited row posts it; its trial meets the stale earlier change.
    retype(grid, 10, "Frequency", QStringLiteral("12345"));
    QTest::keyClick(focused(), Qt::Key_Return); // a spin box takes Down for itself
    QTest::keyClick(focused(), Qt::Key_Down);
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text, staleOne(kTrt1, false));
    QCOMPARE(q.state(), data::DatasetState::Browse); // its own change went in
    QCOMPARE(shown(grid, 10, "Frequency"), QStringLiteral("12345"));
    QCOMPARE(shown(grid, 0, "Name"), QStringLiteral("Başka"));
    QCOMPARE(q.recNo(), 11); // the move stopped at the report; the focus with it
    QVERIFY(focusOnCurrentRow(grid));

    QTest::keyClick(focused(), Qt::Key_Down);
    QCOMPARE(q.recNo(), 12);
    clickSave(form);
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(db.scalar("select Name from Transponders where rowid = 1").toString(),
             QStringLiteral("Başka"));
    QCOMPARE(db.scalar("select Frequency from Transponders where SatID = 2 and ID = 1"),
             QVariant(12345));
}

void TestSecondWriter::theEditedRowDeletedMeanwhile() {
    MainWindow w;
    auto& [db, dialogs, form, grid, q] = w;

    retype(grid, 4, "Name", QStringLiteral("Bizim"));
    db.exec("DELETE FROM Transponders WHERE SatID = 1 AND ID = 5"); // "Show TV"
    QTest::keyClick(focused(), Qt::Key_Down);
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text,
             goneOne(QStringLiteral("satellite \"Türksat 4A\", transponder \"Show TV\"")));
    // The row left the grid; the focus went to the row that followed it, with the query.
    QCOMPARE(q.state(), data::DatasetState::Browse);
    QCOMPARE(q.recordCount(), 33);
    QCOMPARE(QString::fromStdString(q.fieldByName("Name").asUtf8()), QStringLiteral("Kanal D"));
    QVERIFY(focusOnCurrentRow(grid));
    QCOMPARE(grid.currentIndex().column(), grid.gridModel()->modelColumnOf("Name"));
    QVERIFY(!form.connection().hasUncommittedChanges());
}

void TestSecondWriter::theRealMessageBoxAtSave() {
    TestDatabase db;
    TForm1 form;
    showActive(form);
    app::DataGrid& grid = gridOf(form);
    data::Query& q = form.transponders();
    retype(grid, 0, "Name", QStringLiteral("Bizim"));
    QTest::keyClick(focused(), Qt::Key_Down);
    retype(grid, 2, "Name", QStringLiteral("Ucuncu"));
    QTest::keyClick(focused(), Qt::Key_Down);
    db.exec("UPDATE Transponders SET Frequency = 12999 WHERE rowid = 1");

    RealMessageBoxes boxes;
    boxes.onShown = [](QMessageBox& box) { QVERIFY(!box.grab().isNull()); };
    QCOMPARE(runInTheEventLoop([&] {
                 clickSave(form);
                 QCoreApplication::exit(0);
             }),
             0);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.front().text, staleOne(kTrt1, true));
    QCOMPARE(q.recNo(), 4);
    QVERIFY(focusOnCurrentRow(grid));
    QCOMPARE(shown(grid, 0, "Name"), QStringLiteral("TRT 1"));
    QCOMPARE(shown(grid, 0, "Frequency"), QStringLiteral("12999"));

    clickSave(form);
    QCOMPARE(db.scalar("select group_concat(Name || ' ' || Frequency, ', ') from (select * from"
                       " Transponders where SatID = 1 and ID in (1, 3) order by ID)")
                 .toString(),
             QStringLiteral("TRT 1 12999, Ucuncu 11096"));
}

void TestSecondWriter::theSatelliteEditorKeepsAnotherProgramsRename() {
    TestDatabase db;
    ScriptedDialogs dialogs;
    TForm1 form;
    showActive(form);
    QVERIFY(useEditor(form, [&](TFSatEdit& d) {
        app::DataGrid& grid = gridOf(d);
        // Another program renames the first satellite while the dialog shows it.
        db.exec("UPDATE Satalites SET Name = 'Türksat 5A' WHERE ID = 1");
        retype(grid, 0, "Name", QStringLiteral("Turksat 4B"));
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("BitBtn1")), Qt::LeftButton);
        // The post at the close is refused by name, and the dialog stays with the file's name.
        QVERIFY(d.isVisible());
        QCOMPARE(dialogs.errors().size(), 1);
        QCOMPARE(dialogs.errors().front().text,
                 staleOne(QStringLiteral("satellite \"Türksat 4A\""), false, "Satalites"));
        QCOMPARE(shown(grid, 0, "Name"), QStringLiteral("Türksat 5A"));
        QVERIFY(focusOnCurrentRow(grid));
        QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("BitBtn1")), Qt::LeftButton);
        QVERIFY(!d.isVisible());
    }));
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(db.scalar("select Name from Satalites where ID = 1").toString(),
             QStringLiteral("Türksat 5A"));
    QCOMPARE(form.transponders().fieldByName("SatName").asUtf8(), std::string("Türksat 5A"));
}

KVQ_TEST_MAIN(TestSecondWriter)
#include "tst_secondwriter.moc"

// Another program moves "TRT Çocuk" (1/3) to satellite 2 as 2/20; this program edits the row and
// moves off it. The row is read again and goes where the query's order puts it, so that the
// upload sends it among satellite 2's records; the focus goes with it.
void TestSecondWriter::aRowReadAgainIsSentUnderItsNewSatellite() {
    MainWindow w;
    auto& [db, dialogs, form, grid, q] = w;
    testsupport::PtyDevice com1;
    form.setPortResolver([&](const std::string&) { return com1.path(); });
    struct NoPause final : stream::BlockPause {
        void pause() override {}
    } noPause;
    form.setBlockPause(&noPause);

    db.exec("UPDATE Transponders SET SatID = 2, ID = 20 WHERE SatID = 1 AND ID = 3");
    w.rename(2, QStringLiteral("Bizim"));
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(
        dialogs.errors().front().text,
        staleOne(QStringLiteral("satellite \"Türksat 4A\", transponder \"TRT Çocuk\""), false));
    // Satellite 2's rows end at query row 15 once the row stands among them.
    QCOMPARE(queryRowOf(q, "TRT Çocuk"), 15);
    QCOMPARE(q.recNo(), 16);
    QVERIFY(focusOnCurrentRow(grid));
    app::GridModel& model = *grid.gridModel();
    QVERIFY(model.groupKey(model.groupIndexOfQueryRow(15)) == data::Value(2));

    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnConnect")), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
    QCOMPARE(dialogs.errors().size(), 1);
    // The records follow the file's order: satellite, then ID.
    const int satellites = db.scalar("select count(*) from Satalites").toInt();
    QStringList expected, sent;
    const QStringList names =
        db.scalar("select group_concat(Name, '|') from (select Name from Transponders order by"
                  " SatID, ID)")
            .toString()
            .split(QLatin1Char('|'));
    for (const QString& name : names)
        expected << name.left(10);
    QTRY_COMPARE(com1.blocksReceived(), 1 + satellites + int(names.size()));
    const std::string bytes = com1.received();
    for (int i = 0; i < names.size(); ++i)
        sent << QString::fromStdString(
                    text::cp1254ToUtf8(bytes.substr(16 * (1 + satellites + i), 10)))
                    .trimmed();
    QCOMPARE(sent, expected);
}

// A change kept by the transaction that the file no longer takes (a name that a unique index
// keeps, taken by another program since) is named with the file's reason and dropped; the next
// "Kaydet" saves the rest.
void TestSecondWriter::aChangeTheFileNoLongerTakesBlocksOneSaveAtMost() {
    MainWindow w;
    auto& [db, dialogs, form, grid, q] = w;
    db.exec("CREATE UNIQUE INDEX TranspondersByName ON Transponders (Name)");

    w.rename(0, QStringLiteral("Önce"));
    w.rename(2, QStringLiteral("Bizim"));
    db.exec("INSERT INTO Transponders (SatID, Name, Frequency, Polarisation, Symbolrate)"
            " VALUES (5, 'Bizim', 12000, 'Hor', 27500)");
    clickSave(form);
    QCOMPARE(dialogs.errors().size(), 1);
    QCOMPARE(dialogs.errors().front().text,
             QStringLiteral("Nothing was saved. The file no longer takes the change of a row of "
                            "the table Transponders: satellite \"Türksat 4A\", transponder \"TRT "
                            "Çocuk\" (UNIQUE constraint failed: Transponders.Name). The change to "
                            "it was not saved, and the row was read again from the file. The "
                            "other changes are kept: save again to store them."));
    QCOMPARE(shown(grid, 2, "Name"), QStringLiteral("TRT Çocuk"));
    QVERIFY(focusOnCurrentRow(grid));

    clickSave(form);
    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY(!form.connection().hasUncommittedChanges());
    QCOMPARE(db.scalar("select group_concat(Name, ',') from (select Name from Transponders"
                       " where SatID = 1 and ID <= 3 order by ID)")
                 .toString(),
             QStringLiteral("Önce,TRT Haber,TRT Çocuk"));
}

// The same move through Qt's own message box, whose modal loop paints and runs timers while it
// is shown: the focus stands on the row at its new place already then, and stays there.
void TestSecondWriter::aRowReadAgainMovesWithTheFocusUnderTheRealMessageBox() {
    TestDatabase db;
    TForm1 form;
    showActive(form);
    app::DataGrid& grid = gridOf(form);
    data::Query& q = form.transponders();
    db.exec("UPDATE Transponders SET SatID = 2, ID = 20 WHERE SatID = 1 AND ID = 3");
    retype(grid, 2, "Name", QStringLiteral("Bizim"));

    RealMessageBoxes boxes;
    bool focusWhileShown = false;
    boxes.onShown = [&](QMessageBox&) {
        focusWhileShown = focusOnCurrentRow(grid) && q.recNo() == 16;
    };
    QCOMPARE(runInTheEventLoop([&] {
                 QTest::keyClick(focused(), Qt::Key_Down);
                 QCoreApplication::exit(0);
             }),
             0);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(focusWhileShown);
    QCOMPARE(q.recNo(), 16);
    QCOMPARE(QString::fromStdString(q.fieldByName("Name").asUtf8()), QStringLiteral("TRT Çocuk"));
    QVERIFY(focusOnCurrentRow(grid));
    QVERIFY(!form.connection().hasUncommittedChanges());
}
