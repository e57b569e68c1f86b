#pragma once

#include "app/GridLayout.h"

#include "data/Query.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeView>

#include <optional>

namespace app {

class GridDelegate;
class GridModel;

// The data-bound grid of both windows: shows the rows of a query, optionally grouped by one
// field, and edits them in place.
//
// The query's current row is the focused row: moving the focus moves the query (which posts a
// changed row; a refused post keeps the focus where it was), and the grid follows the query's
// moves unless the query's bound controls are disabled (then it catches up when they are
// enabled again). Keys: a typed character, Enter or F2 opens the focused cell's editor, as does
// a click on the focused cell; Escape cancels the row's unposted changes; Insert inserts a row
// before the focused one; Delete or Ctrl+Delete deletes after an OK/Cancel question (on a group
// row: the whole group, as one step: a row refused keeps all of them); Ctrl+C or Ctrl+Insert
// copies the focused row; keypad + and - expand and collapse a group. A new row that counts as
// unchanged is dropped when the focus leaves the grid.
//
// Failures in any of this are shown as the exception report; none leaves the grid's handlers.
class DataGrid : public QTreeView, private data::QueryObserver {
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
    // The cell editor that is open, if any.
    QWidget* activeEditor() const { return editor_.data(); }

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

    // Whether the focus may go to `target`: ends the editing and moves the query there.
    // Refusals are reported. For the grid's selection model.
    bool allowFocus(const QModelIndex& target);
    // The cell the focus really takes for `index`: column 0 on a group row, the last focused
    // column on a data row.
    QModelIndex normalized(const QModelIndex& index) const;
    // Puts the focus on the query's current row.
    void syncToQuery();

    // The grid's operations, as the keys run them (they report their own failures).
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
    // QueryObserver
    void rowsReset(data::Query&) override;
    void rowInserted(data::Query&, int row) override;
    void rowRemoved(data::Query&, int row) override;
    void rowChanged(data::Query&, int row) override;
    void currentChanged(data::Query&) override;
    void stateChanged(data::Query&) override;
    void queryDestroyed(data::Query&) override { unbind(); }

    // While quiet, the view's focus changes do not move the query and the query's moves do not
    // move the focus: the grid is making them match itself.
    class Quiet;
    template <class F> void fromQuery(F&& apply) noexcept;
    void resetFromQuery();
    void syncToQuery(const std::optional<data::Value>& preferGroup);
    void checkRowCount();
    bool moveQueryTo(const QModelIndex& target);
    void deleteRows(std::vector<int> rows);
    bool newRowCountsAsUnchanged() const;
    void focusLeft(QWidget* old, QWidget* now);
    void groupCollapsed(const QModelIndex& group);
    void toggleGroup(const QModelIndex& group);
    void spanGroupRows(int first, int last);
    void configureHeader();
    bool onExpandButton(const QModelIndex& index, const QPoint& pos) const;
    void handleKey(QKeyEvent* event);
    void insertRowUnguarded();
    void deleteFocusedUnguarded();
    void catchUpWhenSuspended();

    GridModel* model_;
    GridDelegate* delegate_;
    int quiet_ = 0;
    bool modelOpen_ = false; // the rows shown came from an open query
    int focusColumn_ = 0;
    std::optional<data::Value> insertKey_;
    QPointer<QWidget> editor_;
    QPersistentModelIndex editorIndex_;
    bool validating_ = false;
    QPersistentModelIndex pressedFocusedCell_; // a press on the focused cell, until the release
    bool swallowRelease_ = false;
    QMetaObject::Connection focusWatch_;
};

} // namespace app
