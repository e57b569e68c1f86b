/*
 * Builds the data grid's view on a QTreeView: a GridModel supplies the rows, a GridDelegate the
 * editors, and a QueryFollower keeps the focused row on the query's current row. Every change of
 * the current cell, from keys, clicks or code, goes through the replacement selection model, which
 * asks allowFocus first; that finishes the open editor and moves the query, and a refusal leaves
 * the focus where it was. The open editor is tracked in editor_ and editorIndex_, and validating_
 * blocks nested finishing while a report is on screen. Key and mouse handlers run their work
 * inside runHandler.
 */
#include "app/DataGrid.h"

#include "app/CellEditors.h"
#include "app/ExceptionReport.h"
#include "app/GridDelegate.h"
#include "app/GridModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace app {
namespace {

// Pixels used both as the tree's indentation and as the fixed width of the column under the expand
// buttons, so the buttons fill that column exactly.
constexpr int kGroupIndent = 20;

} // namespace

// Installed in place of the view's own selection model, so that setCurrentIndex, whoever calls it,
// first normalizes the cell and asks the grid.
class DataGrid::SelectionModel final : public QItemSelectionModel {
public:
    SelectionModel(QAbstractItemModel* model, DataGrid& grid)
        : QItemSelectionModel(model, &grid), grid_(grid) {}

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        // Persistent, so that if allowFocus moves the query and the model removes or resets rows,
        // the target turns invalid instead of pointing at another row.
        const QPersistentModelIndex target(grid_.normalized(index));
        if (!grid_.allowFocus(target))
            return;
        // A valid request whose target vanished during the move: setting it would focus a wrong or
        // missing row.
        if (index.isValid() && !target.isValid()) {
            // The move changed the rows under the target; follow the query instead.
            grid_.follower_.syncToQuery();
            return;
        }
        // The normalized target is passed, so a request for any column of a group row lands on
        // column 0.
        QItemSelectionModel::setCurrentIndex(target, command);
    }

private:
    DataGrid& grid_;
};

DataGrid::DataGrid(QWidget* parent)
    : QTreeView(parent), model_(new GridModel(this)), delegate_(new GridDelegate(*this)),
      follower_(*this, *model_) {
    setModel(model_);
    // setSelectionModel does not delete the model it replaces, so the default one is deleted here
    // after the swap.
    QItemSelectionModel* original = selectionModel();
    setSelectionModel(new SelectionModel(model_, *this));
    delete original;
    setItemDelegate(delegate_);

    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Clicks and Enter open editors through the grid's own handlers (only on the focused cell).
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed);
    setTabKeyNavigation(false);
    setSortingEnabled(false);
    setDragEnabled(false);
    setAcceptDrops(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(false);
    setAnimated(false);
    setItemsExpandable(true);
    setExpandsOnDoubleClick(true);
    setFocusPolicy(Qt::StrongFocus);
    // Ungrouped defaults; bind switches decoration and indentation on when a layout groups.
    setRootIsDecorated(false);
    setIndentation(0);

    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    header()->setHighlightSections(false);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(4);
    header()->setSortIndicatorShown(false);

    connect(this, &QTreeView::collapsed, this, &DataGrid::groupCollapsed);
    // Kept so the destructor can cut exactly this connection; focusLeft hears every focus change
    // of the application.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        focusWatch_ = connect(app, &QApplication::focusChanged, this, &DataGrid::focusLeft);
}

// Order matters: the focus watch goes first, then the editor is closed without taking its value,
// then the follower stops.
DataGrid::~DataGrid() {
    // The widgets below may still move the focus while they go: nothing of that may reach the
    // grid, which is half gone by then.
    disconnect(focusWatch_);
    dropEditor();
    follower_.stop();
}

data::Query* DataGrid::query() const {
    return model_->query();
}

void DataGrid::bind(data::Query* q, GridLayout layout) {
    // Unbinding first closes any editor and stops the follower before the model's source changes.
    unbind();
    const bool grouped = layout.grouping.has_value();
    setRootIsDecorated(grouped);
    setIndentation(grouped ? kGroupIndent : 0);
    {
        // The follower stays quiet while the model resets to the new source; it syncs once below,
        // after the header is set up.
        QueryFollower::Quiet quiet(follower_);
        model_->setSource(q, std::move(layout));
    }
    // The first data column, so a grouped layout does not start the focus on the expand-button
    // column.
    focusColumn_ = model_->firstDataColumn();
    configureHeader();
    follower_.follow(q);
    follower_.syncToQuery();
}

void DataGrid::unbind() {
    dropEditor();
    follower_.stop();
    // Stopped first, then kept quiet, so the model's reset to no source reaches no follower
    // handling.
    QueryFollower::Quiet quiet(follower_);
    model_->setSource(nullptr, {});
}

void DataGrid::configureHeader() {
    QHeaderView* h = header();
    for (int c = 0; c < model_->columnCount(); ++c) {
        const GridColumn* column = model_->columnAt(c);
        // A null column is the expand-button column of a grouped layout.
        if (!column) {
            // Under the groups' expand buttons.
            h->setSectionResizeMode(c, QHeaderView::Fixed);
            h->resizeSection(c, kGroupIndent);
            continue;
        }
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        // A width of 0 or less keeps the header's current size.
        if (column->width > 0)
            h->resizeSection(c, column->width);
    }
}

bool DataGrid::isGroupRow(const QModelIndex& index) const {
    return model_->isGroupRow(index);
}

// A group row spans all columns, so it is focused at column 0. A data row clicked in the
// expand-button column takes focusColumn_ instead; the std::max keeps clamp's upper bound not
// below its lower one. Example: firstDataColumn 1, columnCount 4, focusColumn_ 0 gives column 1.
QModelIndex DataGrid::normalized(const QModelIndex& index) const {
    if (!index.isValid())
        return index;
    if (model_->isGroupRow(index))
        return index.siblingAtColumn(0);
    if (!model_->columnAt(index.column())) {
        const int column =
            std::clamp(focusColumn_, model_->firstDataColumn(),
                       std::max(model_->firstDataColumn(), model_->columnCount() - 1));
        return index.siblingAtColumn(column);
    }
    return index;
}

// --- the focus -------------------------------------------------------------------------------

bool DataGrid::allowFocus(const QModelIndex& target) {
    // While the follower is quiet the move comes from the grid's own query handling, so nothing is
    // finished or moved again; with no query the view moves freely.
    if (follower_.quiet() || !target.isValid() || !query())
        return true;
    return runHandler([&] {
        if (editor_) {
            // Focusing the cell being edited keeps the editor open.
            if (editorIndex_ == target)
                return true;
            if (!finishEditing(editor_, FinishReason::Navigation))
                return false;
        }
        return moveQueryTo(target);
    });
}

// Moves the query's current record to the target's row. queryRow is 0-based while recNo is
// 1-based: target row 4 with recNo 5 is already current and nothing happens. A negative row, such
// as a group row, also moves nothing.
bool DataGrid::moveQueryTo(const QModelIndex& target) {
    data::Query* q = query();
    if (!q || !q->isOpen())
        return true;
    const int row = model_->queryRow(target);
    if (row < 0 || row == q->recNo() - 1)
        return true;
    // Counted before the move, because posting or dropping a new row can change the number of
    // records.
    const int rows = q->recordCount();
    try {
        QueryFollower::Quiet quiet(follower_);
        // Posts a changed row first (or drops an untouched new one); a refusal throws and the
        // focus stays.
        q->moveTo(row + 1);
    } catch (...) {
        // A refusal that read rows again may have moved them (and the current one with them):
        // the focus follows the query's current row before the report is shown.
        follower_.syncToQuery();
        // The exception leaves this method; allowFocus calls it inside runHandler.
        throw;
    }
    if (q->recordCount() != rows)
        follower_.catchUpWhenSuspended();
    return true;
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // Remembers the column of the last focused data cell, so moving to another row keeps the
    // column.
    if (model_->isDataRow(current) && model_->columnAt(current.column()))
        focusColumn_ = current.column();
}

QModelIndex DataGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex cur = currentIndex();
    // Left and right stay inside the focused row; any other move uses the tree's move and then
    // normalizes it.
    if (action == MoveLeft || action == MoveRight) {
        // Cells of the focused row, no wrapping; a group row has only one.
        if (!cur.isValid() || isGroupRow(cur))
            return cur;
        const int column = cur.column() + (action == MoveRight ? 1 : -1);
        if (column < model_->firstDataColumn() || column >= model_->columnCount())
            return cur;
        return cur.siblingAtColumn(column);
    }
    return normalized(QTreeView::moveCursor(action, modifiers));
}

void DataGrid::groupCollapsed(const QModelIndex& group) {
    runHandler([&] {
        // The focused row went out of sight with its group: the group row takes the focus.
        const QModelIndex cur = currentIndex();
        // The parent index is in column 0, so the collapsed group is compared at column 0
        // whichever column signalled.
        if (!cur.isValid() || isGroupRow(cur) || cur.parent() != group.siblingAtColumn(0))
            return;
        const QModelIndex target = group.siblingAtColumn(0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        // The focus stayed inside the collapsed group, so the group is opened again to keep the
        // focused row visible.
        if (currentIndex() != target)
            expand(target); // the row could not be left (its post was refused)
    });
}

void DataGrid::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {
    // The highlight is the focused row, whatever the view asks for: after a move the grid
    // refused (the row's post failed), it stays where the focus stayed.
    const QModelIndex cur = currentIndex();
    // Rubber-band and click selections are ignored: the only selection is the focused row.
    if (cur.isValid() && !selectionModel()->isSelected(cur))
        selectionModel()->select(cur,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// --- editing ---------------------------------------------------------------------------------

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const data::Query* q = query();
    // One editor at a time, and only on a data row of an open query.
    if (!q || !q->isOpen() || !model_->isDataRow(index) || editor_)
        return false;
    if (!(model_->flags(index) & Qt::ItemIsEditable))
        return false;
    // The base view opens the editor; indexWidget returns it, and editorIndex_ stays valid while
    // rows around it move.
    if (!QTreeView::edit(index, trigger, event))
        return false;
    editor_ = indexWidget(index);
    editorIndex_ = index;
    return true;
}

bool DataGrid::finishEditing() {
    return runHandler([&] { return finishEditing(editor_, FinishReason::Navigation); });
}

bool DataGrid::finishEditing(QWidget* editor, FinishReason reason) {
    // Also returns true while a report is on screen: a focus change caused by the report must not
    // finish or close the editor again.
    if (!editor || editor != editor_ || validating_)
        return true;
    const CellEditor* cell = CellEditor::of(editor);
    // An unchanged value is not written: the editor just closes.
    if (cell && cell->changed()) {
        if (const auto why = cell->refusal()) {
            refuseValue(editor, *why);
            return false;
        }
        try {
            model_->writeCell(editorIndex_, cell->value());
        } catch (...) {
            // The write failed: the report runs with validating_ set, and the editor regains the
            // focus only if it is still the open one, since the report may have closed it.
            validating_ = true;
            reportException(std::current_exception());
            validating_ = false;
            if (editor_ == editor)
                editor->setFocus();
            return false;
        }
    }
    // Cleared before closing, so nothing reached from closeEditor still sees an open editor.
    editor_ = nullptr;
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    // Tab and Backtab leave the grid for the next or previous widget after the editor closes.
    if (reason == FinishReason::Tab || reason == FinishReason::Backtab)
        focusNextPrevChild(reason == FinishReason::Tab);
    return true;
}

void DataGrid::refuseValue(QWidget* editor, const QString& why) {
    if (!editor || editor != editor_ || validating_)
        return;
    // validating_ set while the report shows, so the focus leaving the editor for the report
    // triggers no finishing.
    validating_ = true;
    reportException(std::make_exception_ptr(UserError(why.toStdString())));
    validating_ = false;
    if (editor_ == editor) {
        editor->setFocus();
        if (CellEditor* cell = CellEditor::of(editor))
            cell->selectText();
    }
}

void DataGrid::dropEditor() {
    if (QWidget* e = editor_.data()) {
        editor_ = nullptr;
        // RevertModelCache drops the editor's value; editor_ is cleared first, as in
        // finishEditing.
        QTreeView::closeEditor(e, QAbstractItemDelegate::RevertModelCache);
    }
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Reached when the delegate closes the editor itself, such as on Escape; the grid then has no
    // open editor.
    if (editor == editor_)
        editor_ = nullptr;
    // Tab and Enter never move on to another cell.
    if (hint == QAbstractItemDelegate::EditNextItem ||
        hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    QTreeView::closeEditor(editor, hint);
}

void DataGrid::keyboardSearch(const QString&) {
    // Typing opens the editor; it never searches.
}

// --- input -----------------------------------------------------------------------------------

void DataGrid::keyPressEvent(QKeyEvent* event) {
    runHandler([&] { handleKey(event); });
}

void DataGrid::handleKey(QKeyEvent* event) {
    // The keypad modifier is masked out, so keypad Insert or Delete match the plain keys; keypad
    // is read separately for + and -.
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Accepted up front, so a key the grid handles is not passed on to the parent widget.
    event->accept();

    if (editor_) {
        // A key the editor left alone: Insert and Delete act on rows after the editing ends;
        // moves go through the focus, which ends it too.
        if ((key == Qt::Key_Insert || key == Qt::Key_Delete) &&
            !finishEditing(editor_, FinishReason::Navigation))
            return;
        // The editor is still open for any other key: the base view handles it, and a move it
        // makes passes through allowFocus, which finishes the editing.
        if (editor_) {
            QTreeView::keyPressEvent(event);
            return;
        }
    }
    if (key == Qt::Key_Insert && mods == Qt::NoModifier) {
        insertRow();
        return;
    }
    if ((key == Qt::Key_Insert && mods == Qt::ControlModifier) ||
        event->matches(QKeySequence::Copy)) {
        copyRow();
        return;
    }
    if (key == Qt::Key_Delete && (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
        deleteFocused();
        return;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        cancelRow();
        return;
    }
    const QModelIndex cur = currentIndex();
    if (isGroupRow(cur)) {
        if (keypad && key == Qt::Key_Plus) {
            expand(cur);
            return;
        }
        if (keypad && key == Qt::Key_Minus) {
            collapse(cur);
            return;
        }
        // Swallowed on group rows so the tree's own handling of these keys does nothing there;
        // only keypad + and - above toggle a group.
        if (key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Asterisk || enter)
            return;
    } else if (cur.isValid() && enter) {
        // Enter on a data row opens its editor directly instead of moving.
        edit(cur, QAbstractItemView::EditKeyPressed, event);
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool DataGrid::toggledByExpandButton(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex hit = indexAt(pos);
    if (event->button() != Qt::LeftButton || !isGroupRow(hit))
        return false;
    // The button lies in section 0, the fixed column, so only a press inside that section's span
    // counts.
    const int left = header()->sectionViewportPosition(0);
    if (pos.x() < left || pos.x() >= left + header()->sectionSize(0))
        return false;
    const QModelIndex group = hit.siblingAtColumn(0);
    if (isExpanded(group))
        collapse(group);
    else
        expand(group);
    // The release of this press must not reach the base view or open an editor.
    swallowRelease_ = true;
    event->accept();
    return true;
}

void DataGrid::mousePressEvent(QMouseEvent* event) {
    runHandler([&] {
        pressedFocusedCell_ = QPersistentModelIndex();
        swallowRelease_ = false;
        // An editor that still has the focus, or whose value is refused, keeps the click from
        // doing anything.
        if (editor_ && (editor_->hasFocus() || !finishEditing(editor_, FinishReason::Navigation))) {
            // The editor kept the focus: its value was refused.
            swallowRelease_ = true;
            event->accept();
            return;
        }
        if (toggledByExpandButton(event))
            return;
        const QModelIndex hit = indexAt(event->position().toPoint());
        if (!hit.isValid()) {
            // Beside or below the rows: nothing to focus, and the focused row stays selected.
            swallowRelease_ = true;
            event->accept();
            return;
        }
        // A press on the already focused cell, remembered so its release can open the editor.
        if (event->button() == Qt::LeftButton && hit == currentIndex())
            pressedFocusedCell_ = hit;
        // Asked before the base handler runs, so a refused move never lets the view change the
        // current cell.
        if (!allowFocus(normalized(hit))) {
            swallowRelease_ = true;
            event->accept();
            return;
        }
        QTreeView::mousePressEvent(event);
    });
}

void DataGrid::mouseReleaseEvent(QMouseEvent* event) {
    runHandler([&] {
        if (std::exchange(swallowRelease_, false)) {
            event->accept();
            return;
        }
        QTreeView::mouseReleaseEvent(event);
        const QModelIndex hit = normalized(indexAt(event->position().toPoint()));
        // A click on the focused cell: pressed and released there, not dragged to another.
        const QModelIndex pressed = std::exchange(pressedFocusedCell_, QPersistentModelIndex());
        // Only press and release on the same focused cell open the editor; a drag from it to
        // another cell does not.
        if (hit.isValid() && hit == pressed && hit == currentIndex())
            edit(hit, QAbstractItemView::AllEditTriggers, event);
    });
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    runHandler([&] {
        // A second click on the button opens or closes the group again.
        if (!toggledByExpandButton(event))
            QTreeView::mouseDoubleClickEvent(event);
    });
}

void DataGrid::reset() {
    QTreeView::reset();
    // A reset rebuilds all rows, so every top-level row is spanned again; when grouped those rows
    // are the group rows.
    if (model_->grouped())
        spanGroupRows(0, model_->rowCount() - 1);
}

void DataGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    // Only top-level insertions are group rows; data rows inserted under a group keep their
    // columns.
    if (model_->grouped() && !parent.isValid())
        spanGroupRows(start, end);
}

void DataGrid::spanGroupRows(int first, int last) {
    // With no rows, last is -1 and the loop does nothing.
    for (int g = first; g <= last; ++g)
        setFirstColumnSpanned(g, QModelIndex(), true);
}

} // namespace app
