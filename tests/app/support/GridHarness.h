#pragma once

#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"

#include "app/DataGrid.h"

#include "data/Connection.h"
#include "data/Query.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <string>

// Puts the grid's focus on `cell`, opens its editor with F2 and replaces its text as the user
// does, key by key ("" empties it). The grid's window is made active first: without a window
// manager nothing gives it back its activation once a message box has gone.
void retypeCell(app::DataGrid& grid, const QModelIndex& cell, const QString& typed);

// A window with a data grid over the main window's two queries on a temporary database, and a
// button to take the focus away from the grid. The dialogs are scripted.
class GridHarness {
public:
    explicit GridHarness(TestDatabase::Content content = TestDatabase::Sample);
    ~GridHarness();
    GridHarness(const GridHarness&) = delete;
    GridHarness& operator=(const GridHarness&) = delete;

    // Binds the grid as the main window does, then connects, opens both queries and begins the
    // edit transaction. Shows the window and gives the grid the focus.
    void openTransponders();
    // Binds the grid as the satellite editor does (the satellite query, one column "Name"),
    // opens the satellite query without a transaction, shows the window.
    void openSatellites();

    app::GridModel& model() const;
    // The group row of the g-th group; the cell of a query row (0-based) in a field's column.
    QModelIndex group(int g) const;
    QModelIndex cell(int queryRow, const char* field) const;
    int column(const char* field) const;
    int groupCount() const;
    QString groupCaption(int g) const;
    QString text(int queryRow, const char* field) const;

    // Input as the user gives it: to the widget that has the focus.
    QWidget* focused() const;
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);
    void click(const QModelIndex& index);
    void focusCell(const QModelIndex& index);
    // The focus goes to the button outside the grid, as a click on it would take it.
    void leaveGrid();

    QString editorText() const;
    QString selectedEditorText() const;

    ScriptedDialogs dialogs;
    TestDatabase db;
    data::Connection connection;
    data::Query satalites;
    data::Query transponders;
    QWidget window;
    QPointer<app::DataGrid> grid;
    QPushButton* button;
};
