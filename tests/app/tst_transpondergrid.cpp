/*
 * Tests the transponder grid, a tree view over the transponders query that puts one caption row
 * per satellite above that satellite's rows and keeps its focus and the query's current record in
 * step. Each test builds a GridHarness over the sample database (or an empty schema it fills
 * itself), opens the query, drives the grid with keys, clicks or direct query calls, and then
 * checks the grid's index, expansion and editor against the query's recNo, state and values.
 * Dialog answers are queued before the key that asks, and the error texts are read back
 * afterwards; a few tests swap in real message boxes to run their modal loop. Rows are given as
 * 0-based query rows while recNo and moveTo are 1-based, so checks often compare recNo with row +
 * 1.
 */
#include "app/DataGrid.h"
#include "app/GridModel.h"
#include "app/Main.h"
#include "support/GridHarness.h"
#include "support/RealMessageBoxes.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QtTest>

using app::Answer;

namespace {

// The sample database: satellites 1..6, their transponders at these query rows.
constexpr int kRows = 34;
// Satellite 1 thus has query rows 0..9, the ten rows its group holds; satellite 2 has six, which
// is why deleting its group leaves kRows - 6.
constexpr int kFirstOfSat2 = 10; // rows 10..15
// Satellite 3 has five rows, so one inserted into its group makes six.
constexpr int kFirstOfSat3 = 16; // rows 16..20

// Returns the raw data::Value, for checks that need null tests or a comparison with data::Value
// itself.
data::Value value(const data::Query& q, int row, const char* field) {
    return q.valueAt(row, field);
}

// Narrows the field's integer to int with a plain cast; used for frequencies, symbol rates and
// SatIDs.
int integerAt(const data::Query& q, int row, const char* field) {
    return static_cast<int>(q.valueAt(row, field).integer());
}

// The query's text comes back as std::string and is read as UTF-8 by fromStdString, so names such
// as "CNN Türk" compare equal to QString literals.
QString textAt(const data::Query& q, int row, const char* field) {
    return QString::fromStdString(q.valueAt(row, field).text());
}

// Keeps only the error dialogs' texts, so one QCOMPARE against a QStringList checks both how many
// errors were shown and their wording.
QStringList errorTexts(const ScriptedDialogs& d) {
    QStringList out;
    for (const auto& s : d.errors())
        out << s.text;
    return out;
}

// Leaves the cell's editor open holding `typed`; callers then press Return, a step key or move
// away, and that key decides what happens to the value.
void retype(GridHarness& h, int row, const char* field, const QString& typed) {
    retypeCell(*h.grid, h.cell(row, field), typed);
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that its namesake runs
// once each.
class TestTransponderGrid : public QObject {
    Q_OBJECT

private slots:
    void startsCollapsedOnTheFirstGroup();
    void headerShowsTheFiveColumns();
    void groupsFollowKeysNotNames();
    void keypadAndButtonExpandAndCollapse();
    void expansionSurvivesAReloadButNotAReopen();
    void focusFollowsTheQuery();
    void suspendedDisplayCatchesUpWhenResumed();
    void movingTheFocusMovesTheQuery();
    void focusedCellStandsOutOfItsRow();

    void spinRange_data();
    void spinRange();
    void spinTextAndStepsInTheDesktopLocale_data();
    void spinTextAndStepsInTheDesktopLocale();
    void refusedStepWithTheRealReport();
    void refusedValueKeepsTheEditorWhereverTheFocusGoes_data();
    void refusedValueKeepsTheEditorWhereverTheFocusGoes();
    void nameTakesTenCharacters();
    void longerStoredNameIsNotCutByTheEditor();
    void polarisationIsAFixedList();
    void whatOpensAnEditor();
    void postOnRowMoveNotOnCellMove();
    void escapeCancelsTheRow();
    void refusedPostKeepsTheRow();
    void refusedPostWithTheRealReport_data();
    void refusedPostWithTheRealReport();
    void refusedPostBeforeAnInsertKeepsTheRow();

    void insertInAGroup_data();
    void insertInAGroup();
    void newRowLeftWithoutTyping_data();
    void newRowLeftWithoutTyping();
    void escapeDropsTheNewRow();

    void deleteRow_data();
    void deleteRow();
    void deleteGroup_data();
    void deleteGroup();
    void refusedDeleteKeepsTheRow();
    void refusedGroupDeleteKeepsEveryRow_data();
    void refusedGroupDeleteKeepsEveryRow();
    void groupDeleteWhileTheDisplayIsSuspended_data();
    void groupDeleteWhileTheDisplayIsSuspended();

    void copyFocusedRow();
    void modelStaysConsistent();
    void modelSetDataReturnsItsRefusal();
    void mainWindowHasTheGrid();
};

// After opening, every group is collapsed and the focus sits on the first group row while the
// query is on record 1.
void TestTransponderGrid::startsCollapsedOnTheFirstGroup() {
    GridHarness h;
    h.openTransponders();
    // The captions come in SatID order, satellites 1 to 6, not sorted by name.
    const QStringList expected{
        "Satellite : Türksat 4A",   "Satellite : Türksat 3A",   "Satellite : Eutelsat 7°E",
        "Satellite : Hotbird 13°E", "Satellite : Astra 19.2°E", "Satellite : İletişim Uydusu",
    };
    QStringList captions;
    for (int g = 0; g < h.groupCount(); ++g) {
        captions << h.groupCaption(g);
        // The message names the caption of a group found expanded, so a failure says which one.
        QVERIFY2(!h.grid->isExpanded(h.group(g)), qPrintable(captions.back()));
    }
    QCOMPARE(captions, expected);
    // A collapsed group's row stands for its first record: the focus is on group 0 and recNo is 1
    // together.
    QCOMPARE(h.grid->currentIndex(), h.group(0));
    QCOMPARE(h.transponders.recNo(), 1);
    // The top-level group row spans all columns, so its caption is not cut off at the first
    // column's edge.
    QVERIFY(h.grid->isFirstColumnSpanned(0, {}));
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestTransponderGrid::headerShowsTheFiveColumns() {
    GridHarness h;
    h.openTransponders();
    QHeaderView* header = h.grid->header();
    QStringList captions;
    QList<int> widths;
    // Starts at firstDataColumn, skipping the leading column(s); section 0 is where the expand
    // button is clicked in keypadAndButtonExpandAndCollapse.
    for (int c = h.model().firstDataColumn(); c < h.model().columnCount(); ++c) {
        captions << h.model().headerData(c, Qt::Horizontal).toString();
        widths << header->sectionSize(c);
        QCOMPARE(header->sectionResizeMode(c), QHeaderView::Interactive);
    }
    QCOMPARE(captions, QStringList({"ID", "Name", "Frequency", "Pol.", "Symbolrate"}));
    // Pixel widths in the order of the captions above, checked against the header's section sizes.
    QCOMPARE(widths, QList<int>({21, 110, 77, 54, 82}));
    // The header neither reorders nor sorts: columns cannot be dragged, headers cannot be clicked
    // and the view has no sorting.
    QVERIFY(!header->sectionsMovable());
    QVERIFY(!header->sectionsClickable());
    QVERIFY(!h.grid->isSortingEnabled());

    // ID is shown but never edited.
    h.focusCell(h.cell(0, "ID"));
    // F2, Return and a printable key are the three ways whatOpensAnEditor shows to open an editor;
    // none of them opens one on ID.
    for (Qt::Key k : {Qt::Key_F2, Qt::Key_Return, Qt::Key_5})
        h.key(k);
    QVERIFY(!h.grid->activeEditor());
    // Still Browse: no key put the row into Edit.
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
}

void TestTransponderGrid::groupsFollowKeysNotNames() {
    // SchemaOnly starts from empty tables so the test's own rows are the only ones.
    GridHarness h(TestDatabase::SchemaOnly);
    // Satellite IDs are inserted out of order and named against their ID order, and SatID 7 has
    // transponders but no satellite.
    h.db.exec("insert into Satalites (ID, Name) values (10, 'Alpha'), (2, 'Zulu'), (5, 'Mid');"
              "insert into Transponders (SatID, ID, Name) values"
              " (10, 1, 'a1'), (2, 1, 'z1'), (5, 1, 'm1'), (7, 1, 'orphan'), (2, 2, 'z2');");
    h.openTransponders();
    QStringList captions;
    for (int g = 0; g < h.groupCount(); ++g)
        captions << h.groupCaption(g);
    // SatID 7 names no satellite: its caption has nothing after the colon.
    QCOMPARE(captions, QStringList({"Satellite : Zulu", "Satellite : Mid",
                                    "Satellite : ", "Satellite : Alpha"}));
    // SatID 2's two transponders sit together in the first group, in ID order: z1 then z2.
    QCOMPARE(h.model().rowCount(h.group(0)), 2);
    QCOMPARE(h.model().data(h.model().index(1, h.column("Name"), h.group(0))).toString(),
             QStringLiteral("z2"));
}

void TestTransponderGrid::keypadAndButtonExpandAndCollapse() {
    GridHarness h;
    h.openTransponders();
    const QModelIndex first = h.group(0);

    // Plus and minus of the main keyboard do nothing on a group row.
    h.key(Qt::Key_Plus);
    QVERIFY(!h.grid->isExpanded(first));
    h.key(Qt::Key_Plus, Qt::KeypadModifier);
    QVERIFY(h.grid->isExpanded(first));
    h.key(Qt::Key_Minus);
    QVERIFY(h.grid->isExpanded(first));
    h.key(Qt::Key_Minus, Qt::KeypadModifier);
    QVERIFY(!h.grid->isExpanded(first));
    // Expanding and collapsing by key never opens an editor on the group row.
    QVERIFY(!h.grid->activeEditor());

    // The button toggles its group and leaves the focus where it was.
    const QModelIndex third = h.group(2);
    const QRect row = h.grid->visualRect(third);
    // Ten pixels into section 0, at the vertical centre of the third group's row: where its expand
    // button sits.
    const QPoint button(h.grid->header()->sectionViewportPosition(0) + 10, row.center().y());
    QTest::mouseClick(h.grid->viewport(), Qt::LeftButton, Qt::NoModifier, button);
    QVERIFY(h.grid->isExpanded(third));
    // The click leaves the current index on the first group and the query on record 1.
    QCOMPARE(h.grid->currentIndex(), first);
    QCOMPARE(h.transponders.recNo(), 1);
    QTest::mouseClick(h.grid->viewport(), Qt::LeftButton, Qt::NoModifier, button);
    QVERIFY(!h.grid->isExpanded(third));

    // Collapsing the group of the focused row puts the focus on the group row.
    h.focusCell(h.cell(kFirstOfSat3 + 2, "Name"));
    QVERIFY(h.grid->isExpanded(third));
    QTest::mouseClick(h.grid->viewport(), Qt::LeftButton, Qt::NoModifier, button);
    QVERIFY(!h.grid->isExpanded(third));
    QCOMPARE(h.grid->currentIndex(), third);
    // Collapsing moves the query to the group's first record: the focus was on query row 18 (recNo
    // 19), and now recNo is 17, query row 16.
    QCOMPARE(h.transponders.recNo(), kFirstOfSat3 + 1);
}

void TestTransponderGrid::expansionSurvivesAReloadButNotAReopen() {
    GridHarness h;
    h.openTransponders();
    // Groups 1 and 3 are SatIDs 2 and 4 because captions come in SatID order.
    h.grid->expand(h.group(1)); // SatID 2
    h.grid->expand(h.group(3)); // SatID 4

    // A reload while the query stays open: the display resumed after a suspension.
    h.transponders.disableControls();
    h.transponders.enableControls();
    QVERIFY(h.grid->isExpanded(h.group(1)));
    QVERIFY(h.grid->isExpanded(h.group(3)));
    QVERIFY(!h.grid->isExpanded(h.group(0)));

    // Groups are matched by SatID, not by place: the first group goes away.
    h.dialogs.answer(Answer::Ok);
    h.focusCell(h.group(0));
    // Delete on a group row removes the whole group after the confirmation, so every later group
    // moves one place up.
    h.key(Qt::Key_Delete);
    QCOMPARE(h.groupCount(), 5);
    QCOMPARE(h.groupCaption(0), QStringLiteral("Satellite : Türksat 3A"));
    QVERIFY(h.grid->isExpanded(h.group(0)));  // SatID 2
    QVERIFY(!h.grid->isExpanded(h.group(1))); // SatID 3
    QVERIFY(h.grid->isExpanded(h.group(2)));  // SatID 4

    // Opened afresh, everything is collapsed again and the first group has the focus.
    h.transponders.close();
    // Closing the query empties the model; the expansion kept across reloads is dropped here.
    QCOMPARE(h.groupCount(), 0);
    h.transponders.open();
    for (int g = 0; g < h.groupCount(); ++g)
        QVERIFY(!h.grid->isExpanded(h.group(g)));
    QCOMPARE(h.grid->currentIndex(), h.group(0));
}

// Moving the query from code moves the grid's focus and opens groups as needed.
void TestTransponderGrid::focusFollowsTheQuery() {
    GridHarness h;
    h.openTransponders();

    // A row inside a collapsed group: the group opens and the row has the focus.
    h.transponders.moveTo(kFirstOfSat2 + 3);
    QVERIFY(h.grid->isExpanded(h.group(1)));
    QCOMPARE(h.model().queryRow(h.grid->currentIndex()), kFirstOfSat2 + 2);
    QVERIFY(!h.grid->isGroupRow(h.grid->currentIndex()));

    // The first row of a collapsed group shows as its group row.
    h.transponders.moveTo(kFirstOfSat3 + 1);
    QCOMPARE(h.grid->currentIndex(), h.group(2));
    QVERIFY(!h.grid->isExpanded(h.group(2)));

    // ... but as itself when its group is open.
    h.transponders.moveTo(kFirstOfSat2 + 1);
    QCOMPARE(h.grid->currentIndex().parent(), h.group(1));
    QCOMPARE(h.model().queryRow(h.grid->currentIndex()), kFirstOfSat2);
}

void TestTransponderGrid::suspendedDisplayCatchesUpWhenResumed() {
    GridHarness h;
    h.openTransponders();
    const QModelIndex before = h.grid->currentIndex();
    // While controls are disabled the grid ignores the query's moves.
    h.transponders.disableControls();
    h.transponders.moveTo(20);
    h.transponders.moveTo(25);
    QCOMPARE(h.grid->currentIndex(), before);
    // Once resumed, the grid catches up with the last position only: moveTo(25) is query row 24.
    h.transponders.enableControls();
    QCOMPARE(h.model().queryRow(h.grid->currentIndex()), 24);
}

void TestTransponderGrid::movingTheFocusMovesTheQuery() {
    GridHarness h;
    h.openTransponders();
    // Down from collapsed group 0 lands on group 1 and puts the query on satellite 2's first
    // record, recNo 11.
    h.key(Qt::Key_Down); // to the collapsed second group
    QCOMPARE(h.grid->currentIndex(), h.group(1));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 1);
    h.key(Qt::Key_Plus, Qt::KeypadModifier);
    // The first Down from the expanded group row goes to its first child, the same record; only
    // the second reaches recNo 12.
    h.key(Qt::Key_Down);
    h.key(Qt::Key_Down);
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 2);
    // Two Ups go back through the first child to the group row, both on recNo 11.
    h.key(Qt::Key_Up);
    h.key(Qt::Key_Up);
    QCOMPARE(h.grid->currentIndex(), h.group(1));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 1);

    // A click on a row moves the query there.
    h.click(h.cell(kFirstOfSat2 + 4, "Frequency"));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 5);
    QVERIFY(!h.grid->activeEditor());
    // Left and right stay in the row.
    h.key(Qt::Key_Right);
    h.key(Qt::Key_Right);
    h.key(Qt::Key_Right);
    QCOMPARE(h.grid->currentIndex(), h.cell(kFirstOfSat2 + 4, "Symbolrate"));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 5);
}

// Checks by pixels that the focused cell is painted apart from the rest of its highlighted row.
void TestTransponderGrid::focusedCellStandsOutOfItsRow() {
    GridHarness h;
    h.openTransponders();
    h.focusCell(h.cell(kFirstOfSat2 + 1, "Frequency"));
    QVERIFY(h.grid->hasFocus());
    // The viewport is grabbed after focusing, so the picture is of the active, focused state.
    const QImage image = h.grid->viewport()->grab().toImage();
    const QColor highlight = h.grid->palette().color(QPalette::Active, QPalette::Highlight);
    // Away from the text: the numbers stand at the right, "Ver" and "Hor" at the left.
    auto background = [&](const char* field, bool left) {
        const QRect r = h.grid->visualRect(h.cell(kFirstOfSat2 + 1, field));
        // Samples eight pixels inside the left or right edge at the row's vertical centre,
        // depending on `left`.
        return QColor(image.pixel(left ? r.left() + 8 : r.right() - 8, r.center().y()));
    };
    // The other cells of the focused row are painted in the active palette's Highlight colour.
    QCOMPARE(background("Polarisation", false), highlight);
    QCOMPARE(background("Symbolrate", true), highlight);
    // Not a shade of the highlight (a focus frame alone is hardly seen): the row's own colour.
    const QColor focused = background("Frequency", true);
    // HSL lightness runs 0 to 255; the focused cell must be more than 60 lighter than the
    // highlight, and the message prints its colour.
    QVERIFY2(focused.lightness() > highlight.lightness() + 60, qPrintable(focused.name()));
}

// Frequency takes 10000..13000 and Symbolrate 1000..45000, both bounds included; "stored" matters
// only where "taken" is true.
void TestTransponderGrid::spinRange_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("stored");
    QTest::newRow("frequency below") << "Frequency"
                                     << "9999" << false << 0;
    QTest::newRow("frequency lowest") << "Frequency"
                                      << "10000" << true << 10000;
    QTest::newRow("frequency highest") << "Frequency"
                                       << "13000" << true << 13000;
    QTest::newRow("frequency above") << "Frequency"
                                     << "13001" << false << 0;
    QTest::newRow("frequency far above") << "Frequency"
                                         << "99999999" << false << 0;
    QTest::newRow("frequency negative") << "Frequency"
                                        << "-11000" << false << 0;
    // An emptied editor stores the field's lowest value rather than being refused.
    QTest::newRow("frequency emptied") << "Frequency"
                                       << "" << true << 10000;
    QTest::newRow("symbol rate below") << "Symbolrate"
                                       << "999" << false << 0;
    QTest::newRow("symbol rate lowest") << "Symbolrate"
                                        << "1000" << true << 1000;
    QTest::newRow("symbol rate highest") << "Symbolrate"
                                         << "45000" << true << 45000;
    QTest::newRow("symbol rate above") << "Symbolrate"
                                       << "45001" << false << 0;
    QTest::newRow("symbol rate emptied") << "Symbolrate"
                                         << "" << true << 1000;
}

void TestTransponderGrid::spinRange() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    QFETCH(int, stored);
    GridHarness h;
    h.openTransponders();
    const QByteArray name = field.toLatin1();
    // Query row 3 of satellite 1, the row named "ATV".
    const int row = 3;
    // The value before editing, which a refused entry must leave untouched.
    const int before = integerAt(h.transponders, row, name);

    retype(h, row, name, typed);
    h.key(Qt::Key_Return);

    // A value taken closes the editor and is written to the record, but the row stays in Edit
    // until the focus leaves it.
    if (taken) {
        QVERIFY(h.dialogs.errors().isEmpty());
        QVERIFY(!h.grid->activeEditor());
        QCOMPARE(integerAt(h.transponders, row, name), stored);
        QCOMPARE(h.transponders.state(), data::DatasetState::Edit); // not posted yet
        QCOMPARE(h.grid->currentIndex(), h.cell(row, name));
    } else {
        QCOMPARE(errorTexts(h.dialogs), QStringList{"Value out of bounds."});
        QWidget* editor = h.grid->activeEditor();
        QVERIFY(editor);
        QVERIFY(editor->hasFocus());
        QCOMPARE(h.selectedEditorText(), typed);
        QCOMPARE(integerAt(h.transponders, row, name), before);
        QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
        // Escape gives up the value; the row is as it was.
        h.key(Qt::Key_Escape);
        QVERIFY(!h.grid->activeEditor());
        QCOMPARE(integerAt(h.transponders, row, name), before);
    }
}

// "Up"/"Down" step by one, "PageUp"/"PageDown" by ten and a wheel notch by one, as the rows show:
// 12000 PageDown gives 11990.
void TestTransponderGrid::spinTextAndStepsInTheDesktopLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("refused"); // the key shows "Value out of bounds" and keeps the text
    QTest::addColumn<int>("stored");   // what Enter then stores; 0: Enter refuses it too
    // A number with the locale's thousands separator is that number, for Enter and the steps.
    QTest::newRow("C: 12,000 Enter") << "C"
                                     << "Frequency"
                                     << "12,000"
                                     << "Enter" << false << 12000;
    QTest::newRow("C: 12,000 Up") << "C"
                                  << "Frequency"
                                  << "12,000"
                                  << "Up" << false << 12001;
    QTest::newRow("C: 12,000 PageDown") << "C"
                                        << "Frequency"
                                        << "12,000"
                                        << "PageDown" << false << 11990;
    QTest::newRow("C: 12,345 wheel up") << "C"
                                        << "Frequency"
                                        << "12,345"
                                        << "WheelUp" << false << 12346;
    QTest::newRow("C: 45,000 Enter") << "C"
                                     << "Symbolrate"
                                     << "45,000"
                                     << "Enter" << false << 45000;
    // In Turkish the thousands separator is the dot, so "12.000" is twelve thousand, not twelve.
    QTest::newRow("tr: 12.000 Enter") << "tr_TR"
                                      << "Frequency"
                                      << "12.000"
                                      << "Enter" << false << 12000;
    QTest::newRow("tr: 11.111 Enter") << "tr_TR"
                                      << "Frequency"
                                      << "11.111"
                                      << "Enter" << false << 11111;
    QTest::newRow("tr: 12.000 Up") << "tr_TR"
                                   << "Frequency"
                                   << "12.000"
                                   << "Up" << false << 12001;
    QTest::newRow("tr: 1.000 Up") << "tr_TR"
                                  << "Symbolrate"
                                  << "1.000"
                                  << "Up" << false << 1001;
    // A separator out of place makes no number: refused as typed, not read as another one.
    QTest::newRow("C: 1,2000 Enter") << "C"
                                     << "Frequency"
                                     << "1,2000"
                                     << "Enter" << true << 0;
    QTest::newRow("C: 1,2000 Up") << "C"
                                  << "Frequency"
                                  << "1,2000"
                                  << "Up" << true << 0;
    QTest::newRow("tr: 1.2000 Enter") << "tr_TR"
                                      << "Frequency"
                                      << "1.2000"
                                      << "Enter" << true << 0;
    // A step from a value out of range, or to one, is refused, never clamped.
    QTest::newRow("C: 9999 Down") << "C"
                                  << "Frequency"
                                  << "9999"
                                  << "Down" << true << 0;
    QTest::newRow("C: 9999 Up") << "C"
                                << "Frequency"
                                << "9999"
                                << "Up" << true << 0;
    QTest::newRow("C: 13001 Up") << "C"
                                 << "Frequency"
                                 << "13001"
                                 << "Up" << true << 0;
    // The Up to 13001 is refused, yet the typed 13000 is in range, so Enter afterwards stores it.
    QTest::newRow("C: 13000 Up") << "C"
                                 << "Frequency"
                                 << "13000"
                                 << "Up" << true << 13000;
    // 12995 plus a PageUp of ten would be 13005, past 13000, so the step is refused and Enter
    // stores 12995.
    QTest::newRow("C: 12995 PageUp") << "C"
                                     << "Frequency"
                                     << "12995"
                                     << "PageUp" << true << 12995;
    QTest::newRow("C: 10000 wheel down") << "C"
                                         << "Frequency"
                                         << "10000"
                                         << "WheelDown" << true << 10000;
    QTest::newRow("C: 46000 Down") << "C"
                                   << "Symbolrate"
                                   << "46000"
                                   << "Down" << true << 0;
    QTest::newRow("tr: 9.999 Down") << "tr_TR"
                                    << "Frequency"
                                    << "9.999"
                                    << "Down" << true << 0;
    QTest::newRow("tr: 12.999 PageUp") << "tr_TR"
                                       << "Frequency"
                                       << "12.999"
                                       << "PageUp" << true << 12999;
    QTest::newRow("tr: 46.000 Down") << "tr_TR"
                                     << "Symbolrate"
                                     << "46.000"
                                     << "Down" << true << 0;
}

void TestTransponderGrid::spinTextAndStepsInTheDesktopLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, key);
    QFETCH(bool, refused);
    QFETCH(int, stored);
    // Sets the default locale for this row only; the destructor puts back the system locale even
    // when a failing QCOMPARE returns early.
    struct DefaultLocale {
        explicit DefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
        ~DefaultLocale() { QLocale::setDefault(QLocale::system()); }
    } desktop{QLocale(locale)};
    GridHarness h;
    h.openTransponders();
    const QByteArray name = field.toLatin1();
    const int row = 3;
    const int before = integerAt(h.transponders, row, name);

    retype(h, row, name, typed);
    // The editor shows the text as typed, separator included, before any key reads it.
    QCOMPARE(h.editorText(), typed);
    QWidget* editor = h.grid->activeEditor();
    if (key.startsWith("Wheel")) {
        const QPoint at = editor->rect().center();
        // An angle delta of 120 is one wheel notch, up or down by its sign, sent straight to the
        // editor.
        QWheelEvent wheel(at, editor->mapToGlobal(at), QPoint(),
                          QPoint(0, key == "WheelUp" ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor, &wheel);
    } else {
        // Maps the row's key names to keys; every name used by the data rows is listed, so value()
        // never falls back to its default.
        const QHash<QString, Qt::Key> keys{{"Enter", Qt::Key_Return},
                                           {"Up", Qt::Key_Up},
                                           {"Down", Qt::Key_Down},
                                           {"PageUp", Qt::Key_PageUp},
                                           {"PageDown", Qt::Key_PageDown}};
        h.key(keys.value(key));
    }

    // A refused step keeps the same editor, its text and its selection, and writes nothing to the
    // record.
    if (refused) {
        QCOMPARE(errorTexts(h.dialogs), QStringList{"Value out of bounds."});
        QCOMPARE(h.grid->activeEditor(), editor);
        QVERIFY(editor->hasFocus());
        QCOMPARE(h.editorText(), typed);
        QCOMPARE(h.selectedEditorText(), typed);
        QCOMPARE(integerAt(h.transponders, row, name), before);
        if (key == "Enter")
            return;
        // The step's report is cleared so that the Enter below is checked against its own errors
        // only.
        h.dialogs.clear();
    } else if (key != "Enter") {
        QVERIFY(h.dialogs.errors().isEmpty());
        // An accepted step shows the number without any separator: 12,000 and Up give "12001".
        QCOMPARE(h.editorText(), QString::number(stored));
    }
    // Step rows still need Return to commit; Enter rows have already pressed it.
    if (key != "Enter")
        h.key(Qt::Key_Return);
    // A stored value of 0 means Enter refuses the text as well.
    if (stored == 0) {
        QCOMPARE(errorTexts(h.dialogs), QStringList{"Value out of bounds."});
        QCOMPARE(integerAt(h.transponders, row, name), before);
    } else {
        QVERIFY(h.dialogs.errors().isEmpty());
        QVERIFY(!h.grid->activeEditor());
        QCOMPARE(integerAt(h.transponders, row, name), stored);
    }
}

void TestTransponderGrid::refusedStepWithTheRealReport() {
    GridHarness h;
    h.openTransponders();
    const int row = 3;
    const int before = integerAt(h.transponders, row, "Frequency");
    retype(h, row, "Frequency", QStringLiteral("9999"));
    QWidget* editor = h.grid->activeEditor();
    {
        // Real message boxes are only active inside this scope; the box's own modal loop runs
        // during the Down.
        RealMessageBoxes boxes;
        h.key(Qt::Key_Down);
        // One box, with the critical icon, modal for the whole application.
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.front().text, QStringLiteral("Value out of bounds."));
        QCOMPARE(boxes.seen.front().icon, QMessageBox::Critical);
        QVERIFY(boxes.seen.front().applicationModal);
    }
    QApplication::setActiveWindow(&h.window); // as a window manager would, once the box is gone
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    QCOMPARE(h.grid->activeEditor(), editor);
    QCOMPARE(h.editorText(), QStringLiteral("9999"));
    QCOMPARE(h.selectedEditorText(), QStringLiteral("9999"));
    QCOMPARE(integerAt(h.transponders, row, "Frequency"), before);
    // Typed over, the value goes in.
    h.type(QStringLiteral("10001"));
    h.key(Qt::Key_Down);
    h.key(Qt::Key_Return);
    QCOMPARE(integerAt(h.transponders, row, "Frequency"), 10000);
    QVERIFY(h.dialogs.errors().isEmpty());
}

// The three ways out: a click on another row, Tab to the next cell, and focus leaving the grid for
// another widget.
void TestTransponderGrid::refusedValueKeepsTheEditorWhereverTheFocusGoes_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("click on another row") << "click";
    QTest::newRow("tab") << "tab";
    QTest::newRow("focus elsewhere in the window") << "leave";
}

void TestTransponderGrid::refusedValueKeepsTheEditorWhereverTheFocusGoes() {
    QFETCH(QString, way);
    GridHarness h;
    h.openTransponders();
    const int row = 2;
    retype(h, row, "Frequency", "9999");
    if (way == "click")
        h.click(h.cell(row + 3, "Name"));
    else if (way == "tab")
        h.key(Qt::Key_Tab);
    else
        h.leaveGrid();

    // Each way out is refused with the same report, and the editor keeps the focus with its text
    // selected.
    QCOMPARE(errorTexts(h.dialogs), QStringList{"Value out of bounds."});
    QVERIFY(h.grid->activeEditor());
    QVERIFY(h.grid->activeEditor()->hasFocus());
    QCOMPARE(h.selectedEditorText(), QStringLiteral("9999"));
    // Neither the query nor the grid's current cell moved: recNo 3 is still query row 2.
    QCOMPARE(h.transponders.recNo(), row + 1);
    QCOMPARE(h.grid->currentIndex(), h.cell(row, "Frequency"));

    // Corrected, the value goes in and the way out works.
    h.type(QStringLiteral("12000"));
    h.key(Qt::Key_Return);
    QCOMPARE(integerAt(h.transponders, row, "Frequency"), 12000);
    // Still one error: the corrected value went in without a second report.
    QCOMPARE(h.dialogs.errors().size(), 1);
}

void TestTransponderGrid::nameTakesTenCharacters() {
    GridHarness h;
    h.openTransponders();
    // Twelve characters are typed; the editor keeps the first ten and drops the rest.
    retype(h, 0, "Name", "ABCDEFGHIJKL");
    QCOMPARE(h.editorText(), QStringLiteral("ABCDEFGHIJ"));
    h.key(Qt::Key_Return);
    QCOMPARE(textAt(h.transponders, 0, "Name"), QStringLiteral("ABCDEFGHIJ"));
}

void TestTransponderGrid::longerStoredNameIsNotCutByTheEditor() {
    // The field holds 12 characters; a name that long, stored by other means, opens whole.
    GridHarness h;
    // Query row 1, normally "TRT Haber", gets a twelve-character name.
    h.db.exec("update Transponders set Name = 'Twelve chars' where SatID = 1 and ID = 2");
    h.openTransponders();
    h.focusCell(h.cell(1, "Name"));
    h.key(Qt::Key_F2);
    QCOMPARE(h.editorText(), QStringLiteral("Twelve chars"));
    h.key(Qt::Key_End);
    h.key(Qt::Key_Backspace);
    h.type(QStringLiteral("S!"));
    // After Backspace leaves eleven characters, "S" fills the twelfth place and "!" is dropped:
    // the editor takes twelve here, where a new name takes ten.
    QCOMPARE(h.editorText(), QStringLiteral("Twelve charS"));
    h.key(Qt::Key_Return);
    QCOMPARE(textAt(h.transponders, 1, "Name"), QStringLiteral("Twelve charS"));
}

void TestTransponderGrid::polarisationIsAFixedList() {
    GridHarness h;
    h.openTransponders();
    // Query row 0 holds "Ver", the value the combo must open on.
    const int row = 0; // "Ver"
    h.focusCell(h.cell(row, "Polarisation"));
    h.key(Qt::Key_F2);
    auto* combo = qobject_cast<QComboBox*>(h.grid->activeEditor());
    QVERIFY(combo);
    QVERIFY(!combo->isEditable());
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    QCOMPARE(items, QStringList({"Ver", "Hor"}));
    // Two visible items, so the whole list shows without scrolling.
    QCOMPARE(combo->maxVisibleItems(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("Ver"));
    // Other text cannot be typed in.
    h.type(QStringLiteral("X"));
    QCOMPARE(combo->currentText(), QStringLiteral("Ver"));
    h.key(Qt::Key_Escape);

    // A typed character opens the list and picks by it.
    h.type(QStringLiteral("H"));
    QVERIFY(h.grid->activeEditor());
    QCOMPARE(h.editorText(), QStringLiteral("Hor"));
    h.key(Qt::Key_Return);
    QCOMPARE(textAt(h.transponders, row, "Polarisation"), QStringLiteral("Hor"));
}

void TestTransponderGrid::whatOpensAnEditor() {
    GridHarness h;
    h.openTransponders();
    // Group 0 is expanded so that row 1's cells are visible and can be clicked.
    h.grid->expand(h.group(0));

    // A click on a cell that is not focused only moves the focus; a click on the focused cell
    // opens its editor.
    h.click(h.cell(1, "Name"));
    QVERIFY(!h.grid->activeEditor());
    h.click(h.cell(1, "Name"));
    QVERIFY(h.grid->activeEditor());
    QCOMPARE(h.editorText(), QStringLiteral("TRT Haber"));
    h.key(Qt::Key_Escape);

    // Pressed on the focused cell but released on another row after a drag: the focus follows,
    // no editor opens.
    QWidget* viewport = h.grid->viewport();
    const QPoint to = h.grid->visualRect(h.cell(4, "Name")).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier,
                      h.grid->visualRect(h.cell(1, "Name")).center());
    // A move with no button changing but the left one held, carrying the drag from row 1 to row 4
    // before the release.
    QMouseEvent drag(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &drag);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, to);
    QCOMPARE(h.grid->currentIndex(), h.cell(4, "Name"));
    // The focus followed the release: query row 4, recNo 5.
    QCOMPARE(h.transponders.recNo(), 5);
    QVERIFY(!h.grid->activeEditor());

    // A typed character goes into the editor it opens.
    h.focusCell(h.cell(1, "Symbolrate"));
    // The typed "2" opens the editor and replaces the stored value rather than being appended to
    // it.
    h.type(QStringLiteral("2"));
    QVERIFY(h.grid->activeEditor());
    QCOMPARE(h.editorText(), QStringLiteral("2"));
    h.key(Qt::Key_Escape);

    // Return opens the editor on the stored value, query row 1's symbol rate of 30000, where a
    // typed character would have replaced it.
    h.key(Qt::Key_Return);
    QVERIFY(h.grid->activeEditor());
    QCOMPARE(h.editorText(), QStringLiteral("30000"));
    h.key(Qt::Key_Escape);

    // Group rows have no editor.
    h.focusCell(h.group(1));
    // F2, Return and a letter are each tried on the group row; none opens an editor or starts an
    // edit.
    for (Qt::Key k : {Qt::Key_F2, Qt::Key_Return, Qt::Key_A})
        h.key(k);
    QVERIFY(!h.grid->activeEditor());
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
}

void TestTransponderGrid::postOnRowMoveNotOnCellMove() {
    GridHarness h;
    h.openTransponders();
    retype(h, 0, "Name", "Changed");
    h.key(Qt::Key_Return);
    // Moving to another cell of the same row keeps the row in Edit and nothing reaches the
    // connection.
    h.key(Qt::Key_Right);
    QCOMPARE(h.grid->currentIndex(), h.cell(0, "Frequency"));
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);
    QCOMPARE(textAt(h.transponders, 0, "Name"), QStringLiteral("Changed"));
    QVERIFY(!h.connection.hasUncommittedChanges());

    // Down leaves the row, which posts it: Browse again, recNo 2, and the change now waits in the
    // connection's open transaction.
    h.key(Qt::Key_Down);
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
    QCOMPARE(h.transponders.recNo(), 2);
    QCOMPARE(textAt(h.transponders, 0, "Name"), QStringLiteral("Changed"));
    QVERIFY(h.connection.hasUncommittedChanges());
    // Nothing reaches the file before the commit.
    QCOMPARE(h.db.scalar("select Name from Transponders where SatID = 1 and ID = 1").toString(),
             QStringLiteral("TRT 1"));
}

void TestTransponderGrid::escapeCancelsTheRow() {
    GridHarness h;
    h.openTransponders();
    // Query row 4 is "Show TV", frequency 11958, symbol rate 27500; two of its cells are changed.
    retype(h, 4, "Name", "Changed");
    h.key(Qt::Key_Return);
    h.focusCell(h.cell(4, "Frequency"));
    // A typed digit opens the Frequency editor with "12345" in place of the stored value.
    h.type(QStringLiteral("12345"));
    h.key(Qt::Key_Return);
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);

    // Escape in an open editor only gives up what that editor holds.
    h.focusCell(h.cell(4, "Symbolrate"));
    // A third change is started in the Symbolrate editor.
    h.type(QStringLiteral("9"));
    QVERIFY(h.grid->activeEditor());
    h.key(Qt::Key_Escape);
    QVERIFY(!h.grid->activeEditor());
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);
    QCOMPARE(textAt(h.transponders, 4, "Name"), QStringLiteral("Changed"));
    // Symbolrate is still 27500: the first Escape dropped only the open editor's "9".
    QCOMPARE(integerAt(h.transponders, 4, "Symbolrate"), 27500);

    // With none open, it cancels the row's changes.
    h.key(Qt::Key_Escape);
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
    QCOMPARE(textAt(h.transponders, 4, "Name"), QStringLiteral("Show TV"));
    QCOMPARE(integerAt(h.transponders, 4, "Frequency"), 11958);
    // The grid's own text for the cell is back as well, not just the record.
    QCOMPARE(h.text(4, "Name"), QStringLiteral("Show TV"));
    QVERIFY(!h.connection.hasUncommittedChanges());
}

void TestTransponderGrid::refusedPostKeepsTheRow() {
    GridHarness h;
    // The trigger aborts any update that would set the name to 'BAD', so the post on leaving the
    // row fails with its message.
    h.db.exec("create trigger RefuseBad before update on Transponders when NEW.Name = 'BAD'"
              " begin select raise(abort, 'Name refused'); end;");
    h.openTransponders();
    retype(h, 1, "Name", "BAD");
    h.key(Qt::Key_Return);
    // Down tries to leave the row, which posts it; the trigger refuses and one error is shown.
    h.key(Qt::Key_Down);

    QCOMPARE(h.dialogs.errors().size(), 1);
    QVERIFY2(h.dialogs.errors().front().text.contains("Name refused"),
             qPrintable(h.dialogs.errors().front().text));
    // The row stays in Edit with the query, the focused cell and the row selection all left on
    // query row 1.
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);
    QCOMPARE(h.transponders.recNo(), 2);
    QCOMPARE(h.grid->currentIndex(), h.cell(1, "Name"));
    // A row's selection is reported at column 0, hence the sibling at column 0.
    const QModelIndexList highlighted{h.cell(1, "Name").siblingAtColumn(0)};
    QCOMPARE(h.grid->selectionModel()->selectedRows(), highlighted);
    QCOMPARE(textAt(h.transponders, 1, "Name"), QStringLiteral("BAD"));

    // A click elsewhere is refused the same way, and so is Page Down.
    h.click(h.cell(5, "Name"));
    // Each attempt to leave reports again: a click makes two errors, Page Down three, and neither
    // moves anything.
    QCOMPARE(h.dialogs.errors().size(), 2);
    QCOMPARE(h.transponders.recNo(), 2);
    QCOMPARE(h.grid->selectionModel()->selectedRows(), highlighted);
    h.key(Qt::Key_PageDown);
    QCOMPARE(h.dialogs.errors().size(), 3);
    QCOMPARE(h.transponders.recNo(), 2);
    QCOMPARE(h.grid->currentIndex(), h.cell(1, "Name"));
    QCOMPARE(h.grid->selectionModel()->selectedRows(), highlighted);

    // Escape with no editor open cancels the row's change, so the name is "TRT Haber" again.
    h.key(Qt::Key_Escape);
    QCOMPARE(textAt(h.transponders, 1, "Name"), QStringLiteral("TRT Haber"));
    h.key(Qt::Key_Down);
    QCOMPARE(h.transponders.recNo(), 3);
    // With nothing to post, Down moves on without a new error.
    QCOMPARE(h.dialogs.errors().size(), 3);
}

void TestTransponderGrid::refusedPostWithTheRealReport_data() {
    QTest::addColumn<bool>("editorOpen");
    // Down is pressed either straight from the open editor or after Enter has closed it.
    QTest::newRow("Down from the open editor") << true;
    QTest::newRow("Down after Enter") << false;
}

void TestTransponderGrid::refusedPostWithTheRealReport() {
    // The report's own modal loop runs while the grid is refusing the move: afterwards the
    // highlight, the focused cell and the query are all still on the refused row.
    QFETCH(bool, editorOpen);
    GridHarness h;
    h.db.exec("create trigger RefuseBad before update on Transponders when NEW.Name = 'BAD'"
              " begin select raise(abort, 'Name refused'); end;");
    h.openTransponders();
    const int row = 1;
    // Row 1's name becomes "BAD", which the trigger refuses on posting.
    retype(h, row, "Name", "BAD");
    if (!editorOpen)
        h.key(Qt::Key_Return);
    {
        RealMessageBoxes boxes;
        h.key(Qt::Key_Down);
        // One real box, its text carrying the trigger's message.
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY2(boxes.seen.front().text.contains("Name refused"),
                 qPrintable(boxes.seen.front().text));
    }
    const QModelIndex refused = h.cell(row, "Name");
    QCOMPARE(h.grid->currentIndex(), refused);
    QCOMPARE(h.grid->selectionModel()->selectedRows(), QModelIndexList{refused.siblingAtColumn(0)});
    // recNo row + 1 is query row 1, so the query did not move either.
    QCOMPARE(h.transponders.recNo(), row + 1);
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);

    // What is typed next goes into the highlighted row.
    // Without a window manager nothing gives the window back its activation once the box goes.
    QApplication::setActiveWindow(&h.window);
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    // F2 opens the editor on the highlighted row and Ctrl+A selects its text, so "GOOD" replaces
    // "BAD".
    h.key(Qt::Key_F2);
    QVERIFY(h.grid->activeEditor());
    h.key(Qt::Key_A, Qt::ControlModifier);
    h.type(QStringLiteral("GOOD"));
    h.key(Qt::Key_Return);
    QCOMPARE(textAt(h.transponders, row, "Name"), QStringLiteral("GOOD"));
    // "GOOD" passes the trigger, so Down posts and moves: recNo 3, and the selection follows to
    // the next row.
    h.key(Qt::Key_Down);
    QCOMPARE(h.transponders.recNo(), row + 2);
    QCOMPARE(h.grid->selectionModel()->selectedRows(),
             QModelIndexList{h.cell(row + 1, "Name").siblingAtColumn(0)});
}

void TestTransponderGrid::refusedPostBeforeAnInsertKeepsTheRow() {
    GridHarness h;
    h.db.exec("create trigger RefuseBad before update on Transponders when NEW.Name = 'BAD'"
              " begin select raise(abort, 'Name refused'); end;");
    h.openTransponders();
    // Group 3 is opened first so the check at the end shows the refused insert left other groups'
    // expansion alone.
    h.grid->expand(h.group(3));
    // Query row 12, in satellite 2's group; focusing it in retype opens group 1.
    const int row = kFirstOfSat2 + 2;
    retype(h, row, "Name", "BAD");
    h.key(Qt::Key_Return);
    // Insert first posts the changed row; refused, nothing is inserted and nothing else moves.
    h.key(Qt::Key_Insert);

    QCOMPARE(errorTexts(h.dialogs).size(), 1);
    QVERIFY(errorTexts(h.dialogs).front().contains("Name refused"));
    // Still kRows records: the refused post stopped the insert before any row was added.
    QCOMPARE(h.transponders.recordCount(), kRows);
    QCOMPARE(h.transponders.state(), data::DatasetState::Edit);
    QCOMPARE(h.grid->currentIndex(), h.cell(row, "Name"));
    QCOMPARE(h.text(row, "Name"), QStringLiteral("BAD"));
    QVERIFY(h.grid->isExpanded(h.group(1)));
    QVERIFY(h.grid->isExpanded(h.group(3)));
}

void TestTransponderGrid::insertInAGroup_data() {
    QTest::addColumn<bool>("onGroupRow");
    QTest::newRow("on the group row") << true;
    QTest::newRow("on a data row") << false;
}

void TestTransponderGrid::insertInAGroup() {
    QFETCH(bool, onGroupRow);
    GridHarness h;
    h.openTransponders();
    // Satellite 3: before its group row's first transponder, or before its third.
    const int before = onGroupRow ? kFirstOfSat3 : kFirstOfSat3 + 2;
    h.focusCell(onGroupRow ? h.group(2) : h.cell(before, "Name"));
    h.key(Qt::Key_Insert);

    QCOMPARE(h.transponders.state(), data::DatasetState::Insert);
    QCOMPARE(h.transponders.recordCount(), kRows + 1);
    // recNo is 1-based, one more than the new row's query row.
    QCOMPARE(h.transponders.recNo(), before + 1);
    // The new row takes SatID 3 from its group and has no ID yet.
    QCOMPARE(value(h.transponders, before, "SatID"), data::Value(3));
    QVERIFY(value(h.transponders, before, "ID").isNull());
    QCOMPARE(h.model().queryRow(h.grid->currentIndex()), before);
    QCOMPARE(h.grid->currentIndex().parent(), h.group(2));
    QVERIFY(h.grid->isExpanded(h.group(2)));
    // The group now shows its five rows and the new one.
    QCOMPARE(h.model().rowCount(h.group(2)), 6);

    // Leaving the grid keeps the row, unposted: its satellite exists, so it counts as changed.
    h.leaveGrid();
    QCOMPARE(h.transponders.state(), data::DatasetState::Insert);
    QCOMPARE(h.transponders.recordCount(), kRows + 1);

    // Moving to another row posts it with SatID alone.
    h.grid->setFocus();
    h.key(Qt::Key_Down);
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
    // Posting leaves the count at kRows + 1: the row became a stored one, still waiting in the
    // open transaction.
    QCOMPARE(h.transponders.recordCount(), kRows + 1);
    QCOMPARE(value(h.transponders, before, "SatID"), data::Value(3));
    QVERIFY(h.connection.hasUncommittedChanges());
    QVERIFY(h.dialogs.errors().isEmpty());
}

void TestTransponderGrid::newRowLeftWithoutTyping_data() {
    // Only satellite 1 exists; SatID 9 has a transponder but no satellite row, so its group has no
    // satellite behind it.
    QTest::addColumn<int>("satId");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("kept");
    QTest::newRow("satellite exists") << 1 << "" << true;
    // With no satellite and nothing typed, leaving the grid drops the new row.
    QTest::newRow("no such satellite") << 9 << "" << false;
    QTest::newRow("no such satellite, a name typed") << 9 << "New" << true;
}

void TestTransponderGrid::newRowLeftWithoutTyping() {
    QFETCH(int, satId);
    QFETCH(QString, typed);
    QFETCH(bool, kept);
    GridHarness h(TestDatabase::SchemaOnly);
    h.db.exec("insert into Satalites (ID, Name) values (1, 'One');"
              "insert into Transponders (SatID, ID, Name) values (1, 1, 'a'), (9, 1, 'b');");
    h.openTransponders();
    // Group 0 is SatID 1 and group 1 is SatID 9, since groups follow SatID order.
    h.focusCell(h.group(satId == 1 ? 0 : 1));
    h.key(Qt::Key_Insert);
    // One new row is added to the two stored ones.
    QCOMPARE(h.transponders.recordCount(), 3);
    if (!typed.isEmpty()) {
        // Typing on the new row's Name cell opens its editor; Return closes it and writes the name
        // to the record.
        h.focusCell(h.grid->currentIndex().siblingAtColumn(h.column("Name")));
        h.type(typed);
        h.key(Qt::Key_Return);
    }
    h.leaveGrid();
    if (kept) {
        QCOMPARE(h.transponders.state(), data::DatasetState::Insert);
        QCOMPARE(h.transponders.recordCount(), 3);
    } else {
        // Dropped: back in Browse with the two stored rows, and SatID 9's group shows only its
        // stored row.
        QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
        QCOMPARE(h.transponders.recordCount(), 2);
        QCOMPARE(h.model().rowCount(h.group(1)), 1);
    }
    // In every case leaving posted nothing and showed no dialog: a kept row is still unposted in
    // Insert.
    QVERIFY(!h.connection.hasUncommittedChanges());
    QVERIFY(h.dialogs.shown.isEmpty());
}

void TestTransponderGrid::escapeDropsTheNewRow() {
    GridHarness h;
    h.openTransponders();
    h.focusCell(h.group(1));
    h.key(Qt::Key_Insert);
    // The new row is focused after the insert, so its Name cell is found from the current index.
    h.focusCell(h.grid->currentIndex().siblingAtColumn(h.column("Name")));
    h.type(QStringLiteral("New"));
    h.key(Qt::Key_Return);
    // Return closed the editor, so this Escape, with no editor open, cancels the whole insert.
    h.key(Qt::Key_Escape);
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
    QCOMPARE(h.transponders.recordCount(), kRows);
    QCOMPARE(h.model().rowCount(h.group(1)), 6);
    // The focus stays on query row 10, which holds satellite 2's first stored row again.
    QCOMPARE(h.model().queryRow(h.grid->currentIndex()), kFirstOfSat2);
    QVERIFY(!h.connection.hasUncommittedChanges());
}

void TestTransponderGrid::deleteRow_data() {
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<Answer>("answer");
    // Plain Delete and Ctrl+Delete both delete the focused row, asking first.
    QTest::newRow("Delete, OK") << Qt::KeyboardModifiers() << Answer::Ok;
    QTest::newRow("Delete, Cancel") << Qt::KeyboardModifiers() << Answer::Cancel;
    QTest::newRow("Ctrl+Delete, OK") << Qt::KeyboardModifiers(Qt::ControlModifier) << Answer::Ok;
    QTest::newRow("Ctrl+Delete, Cancel")
        << Qt::KeyboardModifiers(Qt::ControlModifier) << Answer::Cancel;
}

void TestTransponderGrid::deleteRow() {
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(Answer, answer);
    GridHarness h;
    h.openTransponders();
    // Query row 11, the second row of satellite 2, named "Fox".
    const int row = kFirstOfSat2 + 1; // "Fox"
    h.focusCell(h.cell(row, "Name"));
    h.dialogs.answer(answer);
    h.key(Qt::Key_Delete, modifiers);

    QCOMPARE(h.dialogs.questions().size(), 1);
    QCOMPARE(h.dialogs.questions().front().kind, ScriptedDialogs::Shown::OkCancel);
    QCOMPARE(h.dialogs.questions().front().caption, QStringLiteral("Confirm"));
    QCOMPARE(h.dialogs.questions().front().text, QStringLiteral("Delete record?"));
    if (answer == Answer::Ok) {
        QCOMPARE(h.transponders.recordCount(), kRows - 1);
        // The next row moves up into query row 11, so it now reads "NTV", and the focus stays on
        // that query row.
        QCOMPARE(textAt(h.transponders, row, "Name"), QStringLiteral("NTV"));
        QCOMPARE(h.model().rowCount(h.group(1)), 5);
        QCOMPARE(h.model().queryRow(h.grid->currentIndex()), row);
        QVERIFY(h.connection.hasUncommittedChanges());
    } else {
        QCOMPARE(h.transponders.recordCount(), kRows);
        QCOMPARE(textAt(h.transponders, row, "Name"), QStringLiteral("Fox"));
        // Cancel deletes nothing and leaves no pending change.
        QVERIFY(!h.connection.hasUncommittedChanges());
    }
    QVERIFY(h.dialogs.errors().isEmpty());
}

void TestTransponderGrid::deleteGroup_data() {
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("newRowInGroup");
    QTest::newRow("OK") << Answer::Ok << false;
    QTest::newRow("Cancel") << Answer::Cancel << false;
    QTest::newRow("OK with an unposted new row in the group") << Answer::Ok << true;
}

void TestTransponderGrid::deleteGroup() {
    QFETCH(Answer, answer);
    QFETCH(bool, newRowInGroup);
    GridHarness h;
    h.openTransponders();
    if (newRowInGroup) {
        // Inserted on the group row, the new row is the group's first: going back up to the
        // group row does not leave it, so it stays unposted.
        h.focusCell(h.group(1));
        // The new row takes query row 10, the group's first, and Up goes back to the group row.
        h.key(Qt::Key_Insert);
        h.key(Qt::Key_Up);
        QCOMPARE(h.grid->currentIndex(), h.group(1));
        QCOMPARE(h.transponders.state(), data::DatasetState::Insert);
        QCOMPARE(h.transponders.recordCount(), kRows + 1);
    }
    h.focusCell(h.group(1));
    h.dialogs.answer(answer);
    h.key(Qt::Key_Delete);

    QCOMPARE(h.dialogs.questions().size(), 1);
    QCOMPARE(h.dialogs.questions().front().text, QStringLiteral("Delete record?"));
    QVERIFY(h.dialogs.errors().isEmpty());
    if (answer == Answer::Ok) {
        // Six rows go, the six stored ones of satellite 2; the unposted new row is not counted
        // among them.
        QCOMPARE(h.transponders.recordCount(), kRows - 6);
        QCOMPARE(h.groupCount(), 5);
        for (int r = 0; r < h.transponders.recordCount(); ++r)
            QVERIFY(value(h.transponders, r, "SatID") != data::Value(2));
        QCOMPARE(h.groupCaption(1), QStringLiteral("Satellite : Eutelsat 7°E"));
        QCOMPARE(h.grid->currentIndex(), h.group(1));
        // recNo 11 is query row 10, now the first row of satellite 3, which is group 1 after the
        // deletion.
        QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 1);
        // The unposted new row was dropped with the group, never posted.
        QVERIFY(h.connection.hasUncommittedChanges());
        // After the commit the table itself has kRows - 6 rows: the group's deletion was written
        // and the new row never was.
        h.connection.commitTrans();
        QCOMPARE(h.db.scalar("select count(*) from Transponders").toInt(), kRows - 6);
    } else {
        QCOMPARE(h.transponders.recordCount(), kRows);
        QCOMPARE(h.groupCount(), 6);
    }
}

void TestTransponderGrid::refusedDeleteKeepsTheRow() {
    GridHarness h;
    // The trigger aborts deleting the row named 'ATV', query row 3 of satellite 1.
    h.db.exec("create trigger KeepFirst before delete on Transponders when OLD.Name = 'ATV'"
              " begin select raise(abort, 'Row is kept'); end;");
    h.openTransponders();
    h.focusCell(h.cell(3, "Name"));
    h.dialogs.answer(Answer::Ok);
    h.key(Qt::Key_Delete);
    QCOMPARE(h.dialogs.errors().size(), 1);
    // The error carries the trigger's message.
    QVERIFY(h.dialogs.errors().front().text.contains("Row is kept"));
    QCOMPARE(h.transponders.recordCount(), kRows);
    // Group 0 still has its ten rows and the focus and the cell's text are unchanged.
    QCOMPARE(h.model().rowCount(h.group(0)), 10);
    QCOMPARE(h.grid->currentIndex(), h.cell(3, "Name"));
    QCOMPARE(h.text(3, "Name"), QStringLiteral("ATV"));
}

void TestTransponderGrid::refusedGroupDeleteKeepsEveryRow_data() {
    QTest::addColumn<bool>("expanded");
    QTest::newRow("collapsed group") << false;
    QTest::newRow("expanded group") << true;
}

// The group goes as one step: a row refused in its middle keeps all of them, and the grid its
// open groups and its focus.
void TestTransponderGrid::refusedGroupDeleteKeepsEveryRow() {
    QFETCH(bool, expanded);
    GridHarness h;
    // "NTV" is in satellite 2's group, after "Fox", so some of the group's rows are met before the
    // refused one.
    h.db.exec("create trigger KeepNTV before delete on Transponders when OLD.Name = 'NTV'"
              " begin select raise(abort, 'NTV is kept'); end;");
    h.openTransponders();
    h.grid->expand(h.group(3));
    if (expanded)
        h.grid->expand(h.group(1));
    h.focusCell(h.group(1));
    h.dialogs.answer(Answer::Ok);
    h.key(Qt::Key_Delete);

    // The report is the trigger's message with a full stop added.
    QCOMPARE(errorTexts(h.dialogs), QStringList{QStringLiteral("NTV is kept.")});
    QCOMPARE(h.transponders.recordCount(), kRows);
    QCOMPARE(h.groupCount(), 6);
    QCOMPARE(h.model().rowCount(h.group(1)), 6);
    // Rows 10 to 15 all still hold SatID 2: rows met before the refused one are back too.
    for (int r = kFirstOfSat2; r < kFirstOfSat3; ++r)
        QCOMPARE(integerAt(h.transponders, r, "SatID"), 2);
    QCOMPARE(h.grid->isExpanded(h.group(1)), expanded);
    QVERIFY(h.grid->isExpanded(h.group(3)));
    QCOMPARE(h.grid->currentIndex(), h.group(1));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 1);
    // Nothing is pending, and after the commit the table still has kRows rows.
    QVERIFY(!h.connection.hasUncommittedChanges());
    h.connection.commitTrans();
    QCOMPARE(h.db.scalar("select count(*) from Transponders").toInt(), kRows);
}

void TestTransponderGrid::groupDeleteWhileTheDisplayIsSuspended_data() {
    QTest::addColumn<bool>("refused");
    QTest::newRow("deleted") << false;
    QTest::newRow("refused") << true;
}

void TestTransponderGrid::groupDeleteWhileTheDisplayIsSuspended() {
    // The query tells nothing while its display is suspended; the grid's own delete is shown all
    // the same, and moves by others are followed only once the display is resumed.
    QFETCH(bool, refused);
    GridHarness h;
    if (refused)
        h.db.exec("create trigger KeepNTV before delete on Transponders when OLD.Name = 'NTV'"
                  " begin select raise(abort, 'NTV is kept'); end;");
    h.openTransponders();
    h.grid->expand(h.group(3));
    // The display is suspended before the Delete, so the query's own notices do not reach the
    // grid.
    h.transponders.disableControls();
    h.focusCell(h.group(1));
    h.dialogs.answer(Answer::Ok);
    h.key(Qt::Key_Delete);

    // Counts the data rows under all groups; matching recordCount means each record is shown once
    // under its group.
    auto rowsShown = [&] {
        int shown = 0;
        for (int g = 0; g < h.groupCount(); ++g)
            shown += h.model().rowCount(h.group(g));
        return shown;
    };
    if (refused) {
        QCOMPARE(errorTexts(h.dialogs), QStringList{QStringLiteral("NTV is kept.")});
        QCOMPARE(h.transponders.recordCount(), kRows);
        QCOMPARE(h.groupCount(), 6);
        QCOMPARE(h.model().rowCount(h.group(1)), 6);
        QVERIFY(h.grid->isExpanded(h.group(3)));
    } else {
        QVERIFY(h.dialogs.errors().isEmpty());
        QCOMPARE(h.transponders.recordCount(), kRows - 6);
        QCOMPARE(h.groupCount(), 5);
        QCOMPARE(h.groupCaption(1), QStringLiteral("Satellite : Eutelsat 7°E"));
        // Group 2 is now SatID 4, the group opened above before the deletion.
        QVERIFY(h.grid->isExpanded(h.group(2))); // the group that was open, one place up
    }
    QCOMPARE(rowsShown(), h.transponders.recordCount());
    QCOMPARE(h.grid->currentIndex(), h.group(1));
    QCOMPARE(h.transponders.recNo(), kFirstOfSat2 + 1);

    // moveTo(1) while suspended leaves the grid on group 1.
    h.transponders.moveTo(1);
    QCOMPARE(h.grid->currentIndex(), h.group(1));
    h.transponders.enableControls();
    // Once resumed, the grid follows to record 1, which is the first row of collapsed group 0, so
    // the focus goes to its group row.
    QCOMPARE(h.grid->currentIndex(), h.group(0));
    QCOMPARE(rowsShown(), h.transponders.recordCount());
}

void TestTransponderGrid::copyFocusedRow() {
    GridHarness h;
    h.openTransponders();
    h.key(Qt::Key_C, Qt::ControlModifier);
    // On a group row Ctrl+C copies its caption and a newline.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Satellite : Türksat 4A\n"));
    h.focusCell(h.cell(kFirstOfSat2 + 3, "Frequency"));
    h.key(Qt::Key_Insert, Qt::ControlModifier);
    // On a data row the five data columns are copied tab-separated and ended with a newline: query
    // row 13's ID, Name, Frequency, Pol. and Symbolrate.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("4\tCNN Türk\t11596\tVer\t4444\n"));
    // Ctrl+Insert copies like Ctrl+C; the record count shows it did not insert as plain Insert
    // does.
    QCOMPARE(h.transponders.recordCount(), kRows); // Ctrl+Insert inserts nothing
}

void TestTransponderGrid::modelStaysConsistent() {
    GridHarness h;
    // The tester is attached before the query opens, so it checks the model's signals through
    // every step below and fails the test through QtTest.
    QAbstractItemModelTester tester(h.grid->gridModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    h.openTransponders();
    h.grid->expand(h.group(2));
    h.focusCell(h.cell(kFirstOfSat3 + 1, "Name"));
    // The first insert is dropped by Escape; the second is posted by Down.
    h.key(Qt::Key_Insert);
    h.key(Qt::Key_Escape);
    h.key(Qt::Key_Insert);
    h.key(Qt::Key_Down);
    // Two answers are queued, one for each of the two Deletes below.
    h.dialogs.answer(Answer::Ok);
    h.dialogs.answer(Answer::Ok);
    h.key(Qt::Key_Delete);
    h.focusCell(h.group(0));
    h.key(Qt::Key_Delete);
    h.transponders.close();
    h.transponders.open();
    QCOMPARE(h.groupCount(), 5);
    // kRows + 1 posted row - 1 deleted row - 10 rows of satellite 1 is kRows - 10, 24, in five
    // groups after the reopen.
    QCOMPARE(h.transponders.recordCount(), kRows - 10);
}

void TestTransponderGrid::modelSetDataReturnsItsRefusal() {
    // A model shows no dialog: a refused write returns false with the reason.
    GridHarness h;
    h.openTransponders();
    const int row = 3;
    // Focusing the cell first moves the query to that row.
    h.focusCell(h.cell(row, "Frequency"));
    const int before = integerAt(h.transponders, row, "Frequency");
    // Text that is not an integer is refused: setData returns false and lastError holds the
    // query's message.
    QVERIFY(!h.model().setData(h.cell(row, "Frequency"), QStringLiteral("abc")));
    QCOMPARE(h.model().lastError(),
             QStringLiteral("Transponders: 'abc' is not a valid integer value for field "
                            "'Frequency'"));
    QVERIFY(h.dialogs.shown.isEmpty());
    // The refused write leaves the stored value as it was.
    QCOMPARE(integerAt(h.transponders, row, "Frequency"), before);
    QVERIFY(h.model().setData(h.cell(row, "Frequency"), 12345));
    // A successful write clears the previous error.
    QVERIFY(h.model().lastError().isEmpty());
    QCOMPARE(integerAt(h.transponders, row, "Frequency"), 12345);
}

void TestTransponderGrid::mainWindowHasTheGrid() {
    // Declared before the form, the scripted dialogs outlive it, and the empty list at the end
    // shows building the form raised none.
    ScriptedDialogs dialogs;
    TestDatabase db;
    app::TForm1 form;
    auto* grid = form.findChild<app::DataGrid*>(QStringLiteral("cxGrid1"));
    QVERIFY(grid);
    // The grid named "cxGrid1" is bound to the form's transponders query itself.
    QCOMPARE(grid->query(), &form.transponders());
    // Six top-level rows, one group per satellite in the sample database, the first carrying the
    // first satellite's caption.
    QCOMPARE(grid->gridModel()->rowCount(), 6);
    QCOMPARE(grid->gridModel()->data(grid->gridModel()->index(0, 0)).toString(),
             QStringLiteral("Satellite : Türksat 4A"));
    QVERIFY(dialogs.shown.isEmpty());
}

// QTEST_MAIN creates the application object the widget tests need and runs each private slot, in
// declaration order.
QTEST_MAIN(TestTransponderGrid)
#include "tst_transpondergrid.moc"
