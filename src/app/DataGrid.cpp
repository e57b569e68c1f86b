#include "app/DataGrid.h"

#include "app/Dialogs.h"
#include "app/ExceptionReport.h"
#include "app/GridDelegate.h"
#include "app/GridModel.h"

#include "data/Field.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace app {
namespace {

constexpr int kGroupIndent = 20;

// The grid's selection model: every change of the focused cell, whatever asks for it (mouse,
// keys, the view itself), first asks the grid, which ends the editing and moves the query.
class GridSelectionModel final : public QItemSelectionModel {
public:
    GridSelectionModel(QAbstractItemModel* model, DataGrid& grid)
        : QItemSelectionModel(model, &grid), grid_(grid) {}

    void setCurrentIndex(const QModelIndex& index, SelectionFlags command) override {
        const QPersistentModelIndex target(grid_.normalized(index));
        if (!grid_.allowFocus(target))
            return;
        if (index.isValid() && !target.isValid()) {
            // The move changed the rows under the target; follow the query instead.
            grid_.syncToQuery();
            return;
        }
        QItemSelectionModel::setCurrentIndex(target, command);
    }

private:
    DataGrid& grid_;
};

// Runs a handler's body; a failure is shown as the exception report and goes no further.
template <class F> bool guarded(F&& body) noexcept {
    try {
        if constexpr (std::is_same_v<decltype(body()), bool>)
            return body();
        else {
            body();
            return true;
        }
    } catch (...) {
        reportException(std::current_exception());
        return false;
    }
}

// Suspends a query's bound controls for a scope.
class ControlsSuspended {
public:
    explicit ControlsSuspended(data::Query& q) : q_(q) { q_.disableControls(); }
    ~ControlsSuspended() {
        try {
            q_.enableControls();
        } catch (...) {
            // The grid rebuilds from the query afterwards in any case.
        }
    }
    ControlsSuspended(const ControlsSuspended&) = delete;
    ControlsSuspended& operator=(const ControlsSuspended&) = delete;

private:
    data::Query& q_;
};

bool isEmptyValue(const data::Value& v) {
    return v.isNull() || (v.isText() && v.text().empty());
}

} // namespace

class DataGrid::Quiet {
public:
    explicit Quiet(DataGrid& g) : g_(g) { ++g_.quiet_; }
    ~Quiet() { --g_.quiet_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    DataGrid& g_;
};

DataGrid::DataGrid(QWidget* parent)
    : QTreeView(parent), model_(new GridModel(this)), delegate_(new GridDelegate(*this)) {
    setModel(model_);
    QItemSelectionModel* original = selectionModel();
    setSelectionModel(new GridSelectionModel(model_, *this));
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
    setRootIsDecorated(false);
    setIndentation(0);

    header()->setSectionsMovable(false);
    header()->setSectionsClickable(false);
    header()->setHighlightSections(false);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(4);
    header()->setSortIndicatorShown(false);

    connect(this, &QTreeView::collapsed, this, &DataGrid::groupCollapsed);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        focusWatch_ = connect(app, &QApplication::focusChanged, this, &DataGrid::focusLeft);
}

DataGrid::~DataGrid() {
    // The widgets below may still move the focus while they go: nothing of that may reach the
    // grid, which is half gone by then.
    disconnect(focusWatch_);
    if (QWidget* e = editor_.data()) {
        editor_ = nullptr;
        delete e;
    }
    if (data::Query* q = query())
        q->removeObserver(this);
}

data::Query* DataGrid::query() const {
    return model_->query();
}

void DataGrid::bind(data::Query* q, GridLayout layout) {
    unbind();
    const bool grouped = layout.grouping.has_value();
    setRootIsDecorated(grouped);
    setIndentation(grouped ? kGroupIndent : 0);
    {
        Quiet quiet(*this);
        model_->setSource(q, std::move(layout));
    }
    focusColumn_ = model_->firstDataColumn();
    configureHeader();
    modelOpen_ = q && q->isOpen();
    if (q)
        q->addObserver(this);
    syncToQuery();
}

void DataGrid::unbind() {
    if (editor_)
        QTreeView::closeEditor(editor_, QAbstractItemDelegate::RevertModelCache);
    editor_ = nullptr;
    if (data::Query* q = query())
        q->removeObserver(this);
    Quiet quiet(*this);
    model_->setSource(nullptr, {});
    modelOpen_ = false;
}

void DataGrid::configureHeader() {
    QHeaderView* h = header();
    for (int c = 0; c < model_->columnCount(); ++c) {
        const GridColumn* column = model_->columnAt(c);
        if (!column) {
            // Under the groups' expand buttons.
            h->setSectionResizeMode(c, QHeaderView::Fixed);
            h->resizeSection(c, kGroupIndent);
            continue;
        }
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        if (column->width > 0)
            h->resizeSection(c, column->width);
    }
}

bool DataGrid::isGroupRow(const QModelIndex& index) const {
    return model_->isGroupRow(index);
}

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

// --- following the query --------------------------------------------------------------------

template <class F> void DataGrid::fromQuery(F&& apply) noexcept {
    try {
        {
            Quiet quiet(*this);
            apply();
            checkRowCount();
        }
        if (quiet_ == 0)
            syncToQuery();
    } catch (...) {
        // The query is in the middle of an operation: show the failure once it is done, and
        // read everything again then.
        auto failure = std::current_exception();
        QTimer::singleShot(0, this, [this, failure] {
            resetFromQuery();
            reportException(failure);
        });
    }
}

void DataGrid::rowsReset(data::Query&) {
    try {
        resetFromQuery();
    } catch (...) {
        auto failure = std::current_exception();
        QTimer::singleShot(0, this, [failure] { reportException(failure); });
    }
}

void DataGrid::rowInserted(data::Query&, int row) {
    std::optional<data::Value> key = std::exchange(insertKey_, std::nullopt);
    fromQuery([&] { model_->queryRowInserted(row, key); });
}

void DataGrid::rowRemoved(data::Query&, int row) {
    fromQuery([&] { model_->queryRowRemoved(row); });
}

void DataGrid::rowChanged(data::Query&, int row) {
    fromQuery([&] { model_->queryRowChanged(row); });
}

void DataGrid::currentChanged(data::Query&) {
    fromQuery([] {});
}

void DataGrid::stateChanged(data::Query&) {
    viewport()->update();
}

void DataGrid::checkRowCount() {
    // A notification the model could not place (rows it never heard of): read everything.
    const data::Query* q = query();
    const int expected = q && q->isOpen() ? q->recordCount() : 0;
    int shown = 0;
    if (model_->grouped()) {
        for (int g = 0; g < model_->rowCount(); ++g)
            shown += model_->rowCount(model_->index(g, 0));
    } else {
        shown = model_->rowCount();
    }
    if (shown != expected)
        model_->reload();
}

void DataGrid::resetFromQuery() {
    data::Query* q = query();
    // Expansion survives a reload of an open query; a query opened afresh starts collapsed.
    const bool keep = modelOpen_ && q && q->isOpen() && model_->grouped();
    std::vector<data::Value> expanded;
    std::optional<data::Value> focusedGroup;
    if (keep) {
        for (int g = 0; g < model_->rowCount(); ++g) {
            const QModelIndex group = model_->index(g, 0);
            if (isExpanded(group))
                expanded.push_back(model_->groupKey(group));
        }
        if (isGroupRow(currentIndex()))
            focusedGroup = model_->groupKey(currentIndex());
    }
    {
        Quiet quiet(*this);
        if (QWidget* e = editor_.data()) {
            // The rows it was editing are gone; closed this way, the focus stays in the grid.
            editor_ = nullptr;
            QTreeView::closeEditor(e, QAbstractItemDelegate::RevertModelCache);
        }
        model_->reload();
        for (const data::Value& key : expanded) {
            const QModelIndex group = model_->groupIndexOfKey(key);
            if (group.isValid())
                expand(group);
        }
    }
    modelOpen_ = q && q->isOpen();
    syncToQuery(focusedGroup);
}

void DataGrid::syncToQuery() {
    syncToQuery(std::nullopt);
}

void DataGrid::syncToQuery(const std::optional<data::Value>& preferGroup) {
    if (quiet_ > 0)
        return;
    const data::Query* q = query();
    QModelIndex target;
    int row = -1;
    if (q && q->isOpen() && q->recordCount() > 0 && q->recNo() > 0)
        row = q->recNo() - 1;
    if (row >= 0) {
        const QModelIndex cur = currentIndex();
        // A group row stands for its first row, but not for a row being inserted there.
        const bool curShown =
            cur.isValid() && (isGroupRow(cur) ? q->state() != data::DatasetState::Insert
                                              : !model_->grouped() || isExpanded(cur.parent()));
        if (curShown && model_->queryRow(cur) == row) {
            if (!selectionModel()->isSelected(cur)) {
                Quiet quiet(*this);
                selectionModel()->select(cur, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
            }
            return;
        }
        if (model_->grouped()) {
            const QModelIndex group = model_->groupIndexOfQueryRow(row);
            if (!group.isValid())
                return;
            const bool preferred =
                preferGroup && compareKeys(*preferGroup, model_->groupKey(group)) == 0;
            // The first row of a collapsed group shows as its group row; any other row, or a
            // row being inserted, opens its group.
            if (model_->isFirstOfGroup(row) &&
                (preferred || (!isExpanded(group) && q->state() != data::DatasetState::Insert))) {
                target = group;
            } else {
                if (!isExpanded(group)) {
                    Quiet quiet(*this);
                    expand(group);
                }
                target = normalized(model_->indexOfQueryRow(row, focusColumn_));
            }
        } else {
            target = normalized(model_->indexOfQueryRow(row, focusColumn_));
        }
    }
    Quiet quiet(*this);
    if (editor_ && (!target.isValid() || model_->queryRow(editorIndex_) != row)) {
        // The query left the edited row: what the editor holds cannot go to it any more.
        QWidget* e = editor_;
        editor_ = nullptr;
        QTreeView::closeEditor(e, QAbstractItemDelegate::RevertModelCache);
    }
    if (!target.isValid()) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    scrollTo(target);
}

void DataGrid::catchUpWhenSuspended() {
    // The query tells nothing while its controls are disabled; what the grid did itself is
    // shown all the same.
    if (query() && query()->controlsDisabled())
        resetFromQuery();
}

// --- the focus -------------------------------------------------------------------------------

bool DataGrid::allowFocus(const QModelIndex& target) {
    if (quiet_ > 0 || !target.isValid() || !query())
        return true;
    return guarded([&] {
        if (editor_) {
            if (editorIndex_ == target)
                return true;
            if (!finishEditing(editor_, FinishReason::Navigation))
                return false;
        }
        return moveQueryTo(target);
    });
}

bool DataGrid::moveQueryTo(const QModelIndex& target) {
    data::Query* q = query();
    if (!q || !q->isOpen())
        return true;
    const int row = model_->queryRow(target);
    if (row < 0 || row == q->recNo() - 1)
        return true;
    const int rows = q->recordCount();
    {
        Quiet quiet(*this);
        // Posts a changed row first (or drops an untouched new one); a refusal throws and the
        // focus stays.
        q->moveTo(row + 1);
    }
    if (q->recordCount() != rows)
        catchUpWhenSuspended();
    return true;
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (model_->isDataRow(current) && model_->columnAt(current.column()))
        focusColumn_ = current.column();
}

QModelIndex DataGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex cur = currentIndex();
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
    guarded([&] {
        // The focused row went out of sight with its group: the group row takes the focus.
        const QModelIndex cur = currentIndex();
        if (!cur.isValid() || isGroupRow(cur) || cur.parent() != group.siblingAtColumn(0))
            return;
        const QModelIndex target = group.siblingAtColumn(0);
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
        if (currentIndex() != target)
            expand(target); // the row could not be left (its post was refused)
    });
}

void DataGrid::toggleGroup(const QModelIndex& group) {
    if (isExpanded(group))
        collapse(group);
    else
        expand(group);
}

void DataGrid::focusLeft(QWidget* old, QWidget* now) {
    if (!old || !now || now->window() != window())
        return; // another window (a message box, a drop-down) is no leaving
    const bool wasInside = old == this || isAncestorOf(old);
    const bool isInside = now == this || isAncestorOf(now);
    if (!wasInside || isInside)
        return;
    guarded([&] {
        data::Query* q = query();
        if (q && q->isOpen() && q->state() == data::DatasetState::Insert &&
            newRowCountsAsUnchanged()) {
            q->cancel();
            catchUpWhenSuspended();
        }
    });
}

bool DataGrid::newRowCountsAsUnchanged() const {
    const data::Query* q = query();
    if (!q->modified())
        return true;
    // Values the grouping assigned do not count; every other field (a lookup too) must be empty.
    const int row = q->recNo() - 1;
    const std::string* groupField = model_->grouped() ? &model_->layout().grouping->field : nullptr;
    for (const auto& field : q->fields()) {
        if (groupField && field->name() == *groupField)
            continue;
        if (!isEmptyValue(q->valueAt(row, field->name())))
            return false;
    }
    return true;
}

// --- editing ---------------------------------------------------------------------------------

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const data::Query* q = query();
    if (!q || !q->isOpen() || !model_->isDataRow(index) || editor_)
        return false;
    if (!(model_->flags(index) & Qt::ItemIsEditable))
        return false;
    if (!QTreeView::edit(index, trigger, event))
        return false;
    editor_ = indexWidget(index);
    editorIndex_ = index;
    return true;
}

bool DataGrid::finishEditing() {
    return guarded([&] { return finishEditing(editor_, FinishReason::Navigation); });
}

bool DataGrid::finishEditing(QWidget* editor, FinishReason reason) {
    if (!editor || editor != editor_ || validating_)
        return true;
    if (GridDelegate::changedByUser(editor)) {
        if (const auto why = GridDelegate::refusal(editor)) {
            validating_ = true;
            reportException(std::make_exception_ptr(UserError(why->toStdString())));
            validating_ = false;
            if (editor_ == editor) {
                editor->setFocus();
                GridDelegate::selectAll(editor);
            }
            return false;
        }
        try {
            model_->writeCell(editorIndex_, GridDelegate::editorValue(editor));
        } catch (...) {
            validating_ = true;
            reportException(std::current_exception());
            validating_ = false;
            if (editor_ == editor)
                editor->setFocus();
            return false;
        }
    }
    editor_ = nullptr;
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (reason == FinishReason::Tab || reason == FinishReason::Backtab)
        focusNextPrevChild(reason == FinishReason::Tab);
    return true;
}

void DataGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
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

// --- rows ------------------------------------------------------------------------------------

void DataGrid::insertRow() {
    guarded([&] { insertRowUnguarded(); });
}

void DataGrid::insertRowUnguarded() {
    data::Query* q = query();
    if (!q || !q->isOpen())
        return;
    if (editor_ && !finishEditing(editor_, FinishReason::Navigation))
        return;
    const QModelIndex cur = currentIndex();
    std::optional<data::Value> key;
    if (model_->grouped() && cur.isValid())
        key = model_->groupKey(isGroupRow(cur) ? cur : cur.parent());
    const int before = model_->queryRow(cur);
    std::exception_ptr failure;
    {
        Quiet quiet(*this);
        if (before >= 0 && before != q->recNo() - 1)
            q->moveTo(before + 1);
        insertKey_ = key;
        try {
            q->insert();
            insertKey_.reset();
            // The new row belongs to the group the focus stood in.
            if (key)
                q->fieldByName(model_->layout().grouping->field).setValue(*key);
        } catch (...) {
            // Usually the post of the changed row before it, refused: the row keeps its values
            // and the grid its focus and open groups.
            insertKey_.reset();
            failure = std::current_exception();
        }
    }
    if (failure) {
        resetFromQuery();
        std::rethrow_exception(failure);
    }
    catchUpWhenSuspended();
    syncToQuery();
}

void DataGrid::deleteFocused() {
    guarded([&] { deleteFocusedUnguarded(); });
}

void DataGrid::deleteFocusedUnguarded() {
    data::Query* q = query();
    const QModelIndex cur = currentIndex();
    if (!q || !q->isOpen() || q->isEmpty() || !cur.isValid())
        return;
    if (editor_ && !finishEditing(editor_, FinishReason::Navigation))
        return;
    const Answer answer =
        Dialogs::current().askOkCancel(QStringLiteral("Confirm"), QStringLiteral("Delete record?"));
    if (answer != Answer::Ok)
        return;
    if (isGroupRow(cur))
        deleteRows(model_->rowsOfGroup(cur));
    else
        deleteRows({model_->queryRow(cur)});
}

void DataGrid::deleteRows(std::vector<int> rows) {
    data::Query* q = query();
    if (rows.empty())
        return;
    if (rows.size() == 1) {
        if (rows.front() != q->recNo() - 1)
            q->moveTo(rows.front() + 1);
        q->remove();
        catchUpWhenSuspended();
        return;
    }
    {
        // One reload at the end, whatever the query tells on the way (an unposted new row among
        // them is dropped first). The rows go as one step: all of them or, refused, none.
        ControlsSuspended suspended(*q);
        q->removeRows(std::move(rows));
    }
    catchUpWhenSuspended();
}

void DataGrid::cancelRow() {
    guarded([&] {
        data::Query* q = query();
        if (!q || !q->isOpen())
            return;
        if (q->isEditing()) {
            q->cancel();
            catchUpWhenSuspended();
        }
    });
}

void DataGrid::copyRow() {
    const QModelIndex cur = currentIndex();
    if (!cur.isValid())
        return;
    QString text;
    if (isGroupRow(cur)) {
        text = model_->displayText(cur);
    } else {
        QStringList cells;
        for (int c = model_->firstDataColumn(); c < model_->columnCount(); ++c)
            cells << model_->displayText(cur.siblingAtColumn(c));
        text = cells.join(QLatin1Char('\t'));
    }
    QGuiApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

// --- events ----------------------------------------------------------------------------------

void DataGrid::keyPressEvent(QKeyEvent* event) {
    guarded([&] { handleKey(event); });
}

void DataGrid::handleKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    event->accept();

    if (editor_) {
        // A key the editor left alone: Insert and Delete act on rows after the editing ends;
        // moves go through the focus, which ends it too.
        if ((key == Qt::Key_Insert || key == Qt::Key_Delete) &&
            !finishEditing(editor_, FinishReason::Navigation))
            return;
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
        if (key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Asterisk || enter)
            return;
    } else if (cur.isValid() && enter) {
        edit(cur, QAbstractItemView::EditKeyPressed, event);
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool DataGrid::onExpandButton(const QModelIndex& index, const QPoint& pos) const {
    if (!isGroupRow(index))
        return false;
    const int left = header()->sectionViewportPosition(0);
    return pos.x() >= left && pos.x() < left + header()->sectionSize(0);
}

void DataGrid::mousePressEvent(QMouseEvent* event) {
    guarded([&] {
        pressedFocusedCell_ = QPersistentModelIndex();
        swallowRelease_ = false;
        if (editor_ && (editor_->hasFocus() || !finishEditing(editor_, FinishReason::Navigation))) {
            // The editor kept the focus: its value was refused.
            swallowRelease_ = true;
            event->accept();
            return;
        }
        const QPoint pos = event->position().toPoint();
        const QModelIndex hit = indexAt(pos);
        if (event->button() == Qt::LeftButton && onExpandButton(hit, pos)) {
            toggleGroup(hit.siblingAtColumn(0));
            swallowRelease_ = true;
            event->accept();
            return;
        }
        if (!hit.isValid()) {
            // Beside or below the rows: nothing to focus, and the focused row stays selected.
            swallowRelease_ = true;
            event->accept();
            return;
        }
        if (event->button() == Qt::LeftButton && hit == currentIndex())
            pressedFocusedCell_ = hit;
        if (!allowFocus(normalized(hit))) {
            swallowRelease_ = true;
            event->accept();
            return;
        }
        QTreeView::mousePressEvent(event);
    });
}

void DataGrid::mouseReleaseEvent(QMouseEvent* event) {
    guarded([&] {
        if (std::exchange(swallowRelease_, false)) {
            event->accept();
            return;
        }
        QTreeView::mouseReleaseEvent(event);
        const QModelIndex hit = normalized(indexAt(event->position().toPoint()));
        // A click on the focused cell: pressed and released there, not dragged to another.
        const QModelIndex pressed = std::exchange(pressedFocusedCell_, QPersistentModelIndex());
        if (hit.isValid() && hit == pressed && hit == currentIndex())
            edit(hit, QAbstractItemView::AllEditTriggers, event);
    });
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    guarded([&] {
        const QPoint pos = event->position().toPoint();
        const QModelIndex hit = indexAt(pos);
        if (event->button() == Qt::LeftButton && onExpandButton(hit, pos)) {
            // A second click on the button.
            toggleGroup(hit.siblingAtColumn(0));
            swallowRelease_ = true;
            event->accept();
            return;
        }
        QTreeView::mouseDoubleClickEvent(event);
    });
}

void DataGrid::reset() {
    QTreeView::reset();
    if (model_->grouped())
        spanGroupRows(0, model_->rowCount() - 1);
}

void DataGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    if (model_->grouped() && !parent.isValid())
        spanGroupRows(start, end);
}

void DataGrid::spanGroupRows(int first, int last) {
    for (int g = first; g <= last; ++g)
        setFirstColumnSpanned(g, QModelIndex(), true);
}

} // namespace app
