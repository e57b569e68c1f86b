#pragma once

#include "app/GridLayout.h"
#include "app/QueryFollower.h"

#include "data/Query.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

#include <vector>

namespace app {

class GridDelegate;
class GridModel;

// The data-bound grid of both windows: shows the rows of a query, optionally grouped by one
// field, and edits them in place.
//
// The query's current row is the focused row: moving the focus moves the query (which posts a
// changed row; a refused post keeps the focus where it was), and the grid follows the query's
// moves (QueryFollower). Keys: a typed character, Enter or F2 opens the focused cell's editor,
// as does a click on the focused cell; Escape cancels the row's unposted changes; Insert inserts
// a row before the focused one; Delete or Ctrl+Delete deletes after an OK/Cancel question (on a
// group row: the whole group, as one step: a row refused keeps all of them); Ctrl+C or
// Ctrl+Insert copies the focused row; keypad + and - expand and collapse a group. A new row that
// counts as unchanged is dropped when the focus leaves the grid.
//
// Failures in any of this are shown as the exception report; none leaves the grid's handlers.
class DataGrid : public QTreeView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // Shows `query` (which must outlive the binding, or be unbound first) as `layout` says.
    void bind(data::Query* query, GridLayout layout);
    void unbind();
    data::Query* query() const;
    GridModel* gridModel() const { return model_; }

    bool isGroupRow(const QModelIndex& index) const;
    // The cell the focus really takes for `index`: column 0 on a group row, the last focused
    // column on a data row.
    QModelIndex normalized(const QModelIndex& index) const;
    // The column of a data row that the focus goes to.
    int focusColumn() const { return focusColumn_; }

    // The cell editor that is open, if any, and the cell it edits.
    QWidget* activeEditor() const { return editor_.data(); }
    QModelIndex editedIndex() const { return editor_ ? QModelIndex(editorIndex_) : QModelIndex(); }

    enum class FinishReason { Enter, Tab, Backtab, FocusLost, Navigation };
    // Takes the value of the open editor `editor` into the row and closes it. A value the
    // column refuses is reported and the editor stays open with its text selected: returns
    // false then. Returns true when the editor is not (or no longer) the grid's open one.
    bool finishEditing(QWidget* editor, FinishReason reason);
    // The same for whatever editor is open, for a window that is about to act on the row
    // (true when there is none).
    bool finishEditing();
    // Shows why the open editor's value cannot be taken; the editor keeps the focus with its
    // text selected.
    void refuseValue(QWidget* editor, const QString& why);
    // Closes the open editor without taking its value; the focus stays in the grid.
    void dropEditor();

    // The grid's operations on rows, as the keys run them (they report their own failures).
    void insertRow();
    void deleteFocused();
    void cancelRow();
    void copyRow();

public slots:
    void reset() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;

protected slots:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Every change of the focused cell, whatever asks for it, asks the grid first.
    class SelectionModel;

    // Whether the focus may go to `target`: ends the editing and moves the query there.
    // Refusals are reported.
    bool allowFocus(const QModelIndex& target);
    bool moveQueryTo(const QModelIndex& target);

    // Rows (DataGridRows.cpp).
    void insertRowUnguarded();
    void deleteFocusedUnguarded();
    void deleteRows(std::vector<int> rows);
    bool newRowCountsAsUnchanged() const;
    void focusLeft(QWidget* old, QWidget* now);

    void groupCollapsed(const QModelIndex& group);
    // A left press on a group row's expand button opens or closes the group: true then.
    bool toggledByExpandButton(QMouseEvent* event);
    void spanGroupRows(int first, int last);
    void configureHeader();
    void handleKey(QKeyEvent* event);

    GridModel* model_;
    GridDelegate* delegate_;
    QueryFollower follower_;
    int focusColumn_ = 0;
    QPointer<QWidget> editor_;
    QPersistentModelIndex editorIndex_;
    bool validating_ = false;
    QPersistentModelIndex pressedFocusedCell_; // a press on the focused cell, until the release
    bool swallowRelease_ = false;
    QMetaObject::Connection focusWatch_;
};

} // namespace app
