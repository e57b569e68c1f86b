/*
 * Tests the ungrouped data grid over the satellite query through GridHarness, using keys, focus
 * changes and direct query calls. Each test checks the grid's rows, focus and editor against the
 * query's state and the file. The sample data holds six satellites; grid rows count from 0 and
 * recNo counts from 1. Dialogs are scripted, so questions are answered from the queue and every
 * box is recorded in dialogs.shown.
 */
#include "app/DataGrid.h"
#include "app/GridModel.h"
#include "support/GridHarness.h"

#include "app/Main.h"
#include "data/Tables.h"

#include <memory>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QtTest>

using app::Answer;

// The grid without grouping, as the satellite editor shows its query: one column "Name" over
// the satellite table, no transaction, so every post and delete is stored at once.
class TestDataGrid : public QObject {
    Q_OBJECT

private slots:
    void oneColumnNamedByItsField();
    void defaultEditorTakesTheFieldSize();
    void insertBeforeTheFocusedRowAndPostOnLeavingIt();
    void newRowWhenTheFocusLeavesTheGrid_data();
    void newRowWhenTheFocusLeavesTheGrid();
    void insertIntoAnEmptyTable();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void downOnTheLastRowAddsNothing();
    void closedQueryTakesNoAction();
    void closingTheQueryWhileEditing();
    void ownActionsShowWhileTheDisplayIsSuspended();
    void tabTakesTheValueAndLeavesTheGrid();
    void gridGoesWhileEditing();
    void queryGoesBeforeTheGrid();
};

void TestDataGrid::oneColumnNamedByItsField() {
    GridHarness h;
    // The tester is attached before opening, so it also checks the signals the model sends while
    // the query opens.
    QAbstractItemModelTester tester(h.grid->gridModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    h.openSatellites();
    QCOMPARE(h.model().columnCount(), 1);
    QCOMPARE(h.model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(h.grid->header()->sectionSize(0), 200);
    QVERIFY(!h.grid->rootIsDecorated());
    QCOMPARE(h.model().rowCount(), 6);
    QCOMPARE(h.text(0, "Name"), QStringLiteral("Türksat 4A"));
    // After opening, the focus is on the first row, which is record 1.
    QCOMPARE(h.grid->currentIndex(), h.cell(0, "Name"));
    QCOMPARE(h.satalites.recNo(), 1);
}

void TestDataGrid::defaultEditorTakesTheFieldSize() {
    GridHarness h;
    h.openSatellites();
    h.key(Qt::Key_F2);
    h.key(Qt::Key_A, Qt::ControlModifier);
    h.type(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    // Twenty letters are typed but only sixteen are kept, the limit the editor takes from the
    // field.
    QCOMPARE(h.editorText(), QStringLiteral("ABCDEFGHIJKLMNOP"));
    h.key(Qt::Key_Return);
    // Return takes the value into the row, and moving Down posts it; it is stored at once because
    // there is no transaction.
    h.key(Qt::Key_Down);
    QCOMPARE(h.db.scalar("select Name from Satalites where ID = 1").toString(),
             QStringLiteral("ABCDEFGHIJKLMNOP"));
}

void TestDataGrid::insertBeforeTheFocusedRowAndPostOnLeavingIt() {
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(2, "Name"));
    h.key(Qt::Key_Insert);
    QCOMPARE(h.satalites.state(), data::DatasetState::Insert);
    QCOMPARE(h.model().rowCount(), 7);
    // The new row takes the place of row 2, and the old row 2 moves to row 3.
    QCOMPARE(h.grid->currentIndex(), h.cell(2, "Name"));
    QCOMPARE(h.text(3, "Name"), QStringLiteral("Eutelsat 7°E"));
    h.type(QStringLiteral("Yeni"));
    h.key(Qt::Key_Return);
    // Return alone does not post, so the file still has six rows.
    QCOMPARE(h.db.scalar("select count(*) from Satalites").toInt(), 6);

    h.key(Qt::Key_Down);
    QCOMPARE(h.satalites.state(), data::DatasetState::Browse);
    QCOMPARE(h.db.scalar("select count(*) from Satalites").toInt(), 7);
    // The new row gets the next ID, 7, after the six sample rows.
    QCOMPARE(h.db.scalar("select ID from Satalites where Name = 'Yeni'").toInt(), 7);
    QCOMPARE(h.text(2, "Name"), QStringLiteral("Yeni"));
    // The Down that posted the row also moved the focus to row 3, which is record 4.
    QCOMPARE(h.satalites.recNo(), 4);
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestDataGrid::newRowWhenTheFocusLeavesTheGrid_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("kept");
    QTest::newRow("nothing typed: dropped") << "" << false;
    QTest::newRow("a name typed: kept, unposted") << "Yeni" << true;
}

void TestDataGrid::newRowWhenTheFocusLeavesTheGrid() {
    QFETCH(QString, typed);
    QFETCH(bool, kept);
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(1, "Name"));
    h.key(Qt::Key_Insert);
    if (!typed.isEmpty()) {
        h.type(typed);
        h.key(Qt::Key_Return);
    }
    h.leaveGrid();
    // An empty new row is dropped on leaving the grid, while a typed one stays unposted in Insert;
    // either way the file keeps six rows.
    QCOMPARE(h.satalites.state(), kept ? data::DatasetState::Insert : data::DatasetState::Browse);
    QCOMPARE(h.model().rowCount(), kept ? 7 : 6);
    QCOMPARE(h.db.scalar("select count(*) from Satalites").toInt(), 6);
    // Opening an editor on a row is no leaving.
    if (kept) {
        h.grid->setFocus();
        h.key(Qt::Key_F2);
        QVERIFY(h.grid->activeEditor());
        QCOMPARE(h.satalites.state(), data::DatasetState::Insert);
    }
}

void TestDataGrid::insertIntoAnEmptyTable() {
    GridHarness h(TestDatabase::SchemaOnly);
    h.openSatellites();
    QCOMPARE(h.model().rowCount(), 0);
    // With no rows there is no current cell.
    QVERIFY(!h.grid->currentIndex().isValid());
    h.key(Qt::Key_Insert);
    QCOMPARE(h.model().rowCount(), 1);
    QCOMPARE(h.grid->currentIndex(), h.cell(0, "Name"));
    h.type(QStringLiteral("Ilk"));
    h.key(Qt::Key_Return);
    // Escape cancels the unposted insert, so the table is empty again.
    h.key(Qt::Key_Escape);
    QCOMPARE(h.model().rowCount(), 0);
    QVERIFY(!h.grid->currentIndex().isValid());
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestDataGrid::deleteAsksFirst_data() {
    QTest::addColumn<Answer>("answer");
    QTest::newRow("OK") << Answer::Ok;
    QTest::newRow("Cancel") << Answer::Cancel;
}

void TestDataGrid::deleteAsksFirst() {
    QFETCH(Answer, answer);
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(5, "Name"));
    h.dialogs.answer(answer);
    h.key(Qt::Key_Delete);
    // Exactly one question is asked, and it is answered from the queue.
    QCOMPARE(h.dialogs.questions().size(), 1);
    // OK deletes the sixth row and leaves 5; Cancel keeps all 6.
    const int left = answer == Answer::Ok ? 5 : 6;
    QCOMPARE(h.model().rowCount(), left);
    QCOMPARE(h.db.scalar("select count(*) from Satalites").toInt(), left);
    // The focus stays on the last row there is.
    QCOMPARE(h.grid->currentIndex(), h.cell(left - 1, "Name"));
}

void TestDataGrid::downOnTheLastRowAddsNothing() {
    GridHarness h;
    h.openSatellites();
    // End moves to record 6; Down and PageDown from there neither move nor append a row.
    h.key(Qt::Key_End);
    h.key(Qt::Key_Down);
    h.key(Qt::Key_PageDown);
    QCOMPARE(h.model().rowCount(), 6);
    QCOMPARE(h.satalites.recNo(), 6);
    QCOMPARE(h.satalites.state(), data::DatasetState::Browse);
}

void TestDataGrid::closedQueryTakesNoAction() {
    GridHarness h(TestDatabase::NoFile);
    // Without a file the open throws; the grid is bound, but its query stays closed.
    QVERIFY_THROWS_EXCEPTION(std::exception, h.openSatellites()); // no file: nothing opens
    QVERIFY(!h.satalites.isOpen());
    // Each of these keys, and Ctrl+C below, must do nothing and raise no box.
    for (Qt::Key k : {Qt::Key_Insert, Qt::Key_Delete, Qt::Key_Escape, Qt::Key_F2, Qt::Key_Down})
        h.key(k);
    h.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(h.model().rowCount(), 0);
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestDataGrid::closingTheQueryWhileEditing() {
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(3, "Name"));
    // Typing on a cell opens its editor without F2.
    h.type(QStringLiteral("Half"));
    QVERIFY(h.grid->activeEditor());
    h.satalites.close();
    // Closing the query removes the editor and gives the focus back to the grid.
    QVERIFY(!h.grid->activeEditor());
    QVERIFY(h.grid->hasFocus());
    QCOMPARE(h.model().rowCount(), 0);
    h.satalites.open();
    QCOMPARE(h.model().rowCount(), 6);
    // Reopening shows the stored value, not the half-typed text, and the focus returns to the
    // first row.
    QCOMPARE(h.text(3, "Name"), QStringLiteral("Hotbird 13°E"));
    QCOMPARE(h.grid->currentIndex(), h.cell(0, "Name"));
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestDataGrid::ownActionsShowWhileTheDisplayIsSuspended() {
    GridHarness h;
    h.openSatellites();
    h.satalites.disableControls();
    h.focusCell(h.cell(2, "Name"));
    QCOMPARE(h.satalites.recNo(), 3);
    // While controls are disabled, the grid still shows its own insert and cancel.
    h.key(Qt::Key_Insert);
    QCOMPARE(h.model().rowCount(), 7);
    QCOMPARE(h.grid->currentIndex(), h.cell(2, "Name"));
    h.key(Qt::Key_Escape);
    QCOMPARE(h.model().rowCount(), 6);
    // Moves by others are not followed until the display is resumed.
    h.satalites.moveTo(6);
    QCOMPARE(h.grid->currentIndex(), h.cell(2, "Name"));
    h.satalites.enableControls();
    // Record 6 is row 5.
    QCOMPARE(h.grid->currentIndex(), h.cell(5, "Name"));
}

void TestDataGrid::tabTakesTheValueAndLeavesTheGrid() {
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(1, "Name"));
    h.key(Qt::Key_F2);
    h.key(Qt::Key_A, Qt::ControlModifier);
    h.type(QStringLiteral("Tabbed"));
    // Tab closes the editor and moves the focus on to the button.
    h.key(Qt::Key_Tab);
    QVERIFY(!h.grid->activeEditor());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(h.button));
    // Taken into the row, which stays unposted: leaving the grid posts nothing.
    QCOMPARE(h.satalites.state(), data::DatasetState::Edit);
    QCOMPARE(h.satalites.fieldByName("Name").asUtf8(), std::string("Tabbed"));
    // Row 2 in the file still holds its sample value.
    QCOMPARE(h.db.scalar("select Name from Satalites where ID = 2").toString(),
             QStringLiteral("Türksat 3A"));
}

void TestDataGrid::gridGoesWhileEditing() {
    GridHarness h;
    h.openSatellites();
    h.focusCell(h.cell(2, "Name"));
    h.type(QStringLiteral("Half"));
    QVERIFY(h.grid->activeEditor());
    // The harness's QPointer becomes null here, so its destructor skips unbind.
    delete h.grid.data();
    // Nothing typed reaches the row, and the query no longer tells the grid anything.
    QCOMPARE(h.satalites.state(), data::DatasetState::Browse);
    // The query works on its own: move, edit and post go through with no box shown.
    h.satalites.moveTo(5);
    h.satalites.edit();
    h.satalites.fieldByName("Name").setText("Still fine");
    h.satalites.post();
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestDataGrid::queryGoesBeforeTheGrid() {
    // A window may destroy its query before the grid that shows it: the grid lets go and
    // shows nothing, instead of reading a query that is gone.
    TestDatabase db;
    data::Connection connection;
    connection.beforeConnect = [&] { connection.setConnectionString(app::kConnectionString); };
    auto query = std::make_unique<data::Query>(connection, "Satalites", data::kSatelliteSql);
    data::declareSatelliteFields(*query);
    app::DataGrid grid;
    app::GridLayout layout;
    layout.columns.push_back({"Name", {}, 200, true, false, {}});
    // Bound before opening, so the grid shows the rows once the query opens.
    grid.bind(query.get(), layout);
    query->open();
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.model()->rowCount(), 6);

    // The query is destroyed while the grid is still bound to it.
    query.reset();
    QCOMPARE(grid.query(), nullptr);
    QCOMPARE(grid.model()->rowCount(), 0);
    // Forces a paint, which must not touch the destroyed query.
    grid.repaint();
}

QTEST_MAIN(TestDataGrid)
#include "tst_datagrid.moc"
