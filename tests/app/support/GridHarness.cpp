/*
 * Builds a test window holding a data grid and a button, backed by the satellite and transponder
 * queries on a temporary database, and drives it with real key and mouse events. The open methods
 * bind the grid, show it and give it the focus, then connect and open the queries. The query
 * accessors go through the grid's model, so they only make sense after a bind. Input goes to
 * whichever widget holds the focus, so an editor the grid opens receives the keys that follow.
 */
#include "support/GridHarness.h"

#include "app/GridModel.h"
#include "app/Main.h"
#include "app/TransponderGrid.h"

#include "data/Tables.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

GridHarness::GridHarness(TestDatabase::Content content)
    : db(content), satalites(connection, "Satalites", data::kSatelliteSql),
      transponders(connection, "Transponders", data::kTransponderSql),
      grid(new app::DataGrid(&window)),
      button(new QPushButton(QStringLiteral("Elsewhere"), &window)) {
    // This runs just before each connect, when TestDatabase has already made its folder the
    // current directory.
    connection.beforeConnect = [this] { connection.setConnectionString(app::kConnectionString); };
    data::declareTransponderFields(transponders, satalites);
    data::declareSatelliteFields(satalites);

    grid->setObjectName(QStringLiteral("cxGrid1"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button);
    layout->addWidget(grid, 1);
    window.resize(420, 500);
}

GridHarness::~GridHarness() {
    // The grid is held in a QPointer, so a test that deleted the grid leaves it null and unbind is
    // skipped.
    if (grid)
        grid->unbind();
}

namespace {

void showAndFocus(QWidget& window, app::DataGrid& grid) {
    window.show();
    QApplication::setActiveWindow(&window);
    // On failure, QVERIFY returns from this helper only, and the caller goes on.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    grid.setFocus();
}

} // namespace

void GridHarness::openTransponders() {
    app::setupTransponderGrid(*grid, transponders, satalites);
    showAndFocus(window, *grid);
    connection.open();
    satalites.open();
    transponders.open();
    connection.beginTrans();
}

void GridHarness::openSatellites() {
    app::GridLayout layout;
    app::GridColumn id;
    id.field = "ID";
    // The hidden ID column does not reach the model, so tests see a single column, "Name".
    id.visible = false;
    app::GridColumn name;
    name.field = "Name";
    name.width = 200;
    layout.columns = {id, name};
    grid->bind(&satalites, layout);
    showAndFocus(window, *grid);
    connection.open();
    satalites.open();
}

app::GridModel& GridHarness::model() const {
    return *grid->gridModel();
}

QModelIndex GridHarness::group(int g) const {
    return model().index(g, 0);
}

int GridHarness::column(const char* field) const {
    return model().modelColumnOf(field);
}

// Query rows here count from 0, while the query's recNo counts from 1.
QModelIndex GridHarness::cell(int queryRow, const char* field) const {
    return model().indexOfQueryRow(queryRow, column(field));
}

int GridHarness::groupCount() const {
    return model().rowCount();
}

QString GridHarness::groupCaption(int g) const {
    return model().data(group(g)).toString();
}

QString GridHarness::text(int queryRow, const char* field) const {
    return model().data(cell(queryRow, field)).toString();
}

QWidget* GridHarness::focused() const {
    QWidget* w = QApplication::focusWidget();
    // Falls back to the grid when no widget has the focus, so a key is never sent to a null
    // widget.
    return w ? w : grid;
}

void GridHarness::key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(focused(), k, modifiers);
}

void GridHarness::type(const QString& text) {
    // Key by key: the first character may open an editor that takes the rest.
    for (const QChar c : text)
        QTest::keyClicks(focused(), QString(c));
}

void GridHarness::click(const QModelIndex& index) {
    // Scrolling first keeps the centre of visualRect inside the viewport, where the click lands.
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(index).center());
}

void retypeCell(app::DataGrid& grid, const QModelIndex& cell, const QString& typed) {
    grid.setCurrentIndex(cell);
    QApplication::setActiveWindow(grid.window());
    QVERIFY(QTest::qWaitForWindowActive(grid.window()));
    // F2 opens the editor on the current cell; if none opens, the QVERIFY fails and returns from
    // this function.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QVERIFY(grid.activeEditor());
    // Ctrl+A selects the whole text so that the typed characters replace it; with nothing to type,
    // Backspace deletes the selection instead.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    if (typed.isEmpty())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    // Key by key: the first character may open an editor that takes the rest.
    for (const QChar c : typed)
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
}

void GridHarness::focusCell(const QModelIndex& index) {
    grid->setCurrentIndex(index);
}

void GridHarness::leaveGrid() {
    // MouseFocusReason makes the focus change look to the grid like a click on the button.
    button->setFocus(Qt::MouseFocusReason);
}

QString GridHarness::editorText() const {
    QWidget* e = grid->activeEditor();
    // The three editor kinds are tried in turn; no editor, or an editor of another kind, gives an
    // empty string.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(e))
        return spin->text();
    if (auto* combo = qobject_cast<QComboBox*>(e))
        return combo->currentText();
    if (auto* line = qobject_cast<QLineEdit*>(e))
        return line->text();
    return {};
}

QString GridHarness::selectedEditorText() const {
    QWidget* e = grid->activeEditor();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(e))
        return spin->findChild<QLineEdit*>()->selectedText();
    if (auto* line = qobject_cast<QLineEdit*>(e))
        return line->selectedText();
    return {};
}
