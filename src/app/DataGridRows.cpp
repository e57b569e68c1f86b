// The grid's commands on rows: insert, delete, cancel and copy, and the new row that goes when
// the focus leaves the grid untouched.

#include "app/DataGrid.h"

#include "app/Dialogs.h"
#include "app/DisplaySuspended.h"
#include "app/ExceptionReport.h"
#include "app/GridModel.h"

#include "data/Field.h"

#include <QApplication>
#include <QClipboard>

namespace app {
namespace {

bool isEmptyValue(const data::Value& v) {
    return v.isNull() || (v.isText() && v.text().empty());
}

} // namespace

void DataGrid::insertRow() {
    runHandler([&] { insertRowUnguarded(); });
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
        QueryFollower::Quiet quiet(follower_);
        if (before >= 0 && before != q->recNo() - 1)
            q->moveTo(before + 1);
        follower_.expectInsertIn(key);
        try {
            q->insert();
            follower_.expectInsertIn(std::nullopt);
            // The new row belongs to the group the focus stood in.
            if (key)
                q->fieldByName(model_->layout().grouping->field).setValue(*key);
        } catch (...) {
            // Usually the post of the changed row before it, refused: the row keeps its values
            // and the grid its focus and open groups.
            follower_.expectInsertIn(std::nullopt);
            failure = std::current_exception();
        }
    }
    if (failure) {
        follower_.resetFromQuery();
        std::rethrow_exception(failure);
    }
    follower_.catchUpWhenSuspended();
    follower_.syncToQuery();
}

void DataGrid::deleteFocused() {
    runHandler([&] { deleteFocusedUnguarded(); });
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
        follower_.catchUpWhenSuspended();
        return;
    }
    {
        // One reload at the end, whatever the query tells on the way (an unposted new row among
        // them is dropped first). The rows go as one step: all of them or, refused, none; only a
        // row that another program changed meanwhile stays, read again.
        DisplaySuspended suspended(*q);
        q->removeRows(std::move(rows));
    }
    follower_.catchUpWhenSuspended();
}

void DataGrid::cancelRow() {
    runHandler([&] {
        data::Query* q = query();
        if (!q || !q->isOpen())
            return;
        if (q->isEditing()) {
            q->cancel();
            follower_.catchUpWhenSuspended();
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

void DataGrid::focusLeft(QWidget* old, QWidget* now) {
    if (!old || !now || now->window() != window())
        return; // another window (a message box, a drop-down) is no leaving
    const bool wasInside = old == this || isAncestorOf(old);
    const bool isInside = now == this || isAncestorOf(now);
    if (!wasInside || isInside)
        return;
    runHandler([&] {
        data::Query* q = query();
        if (q && q->isOpen() && q->state() == data::DatasetState::Insert &&
            newRowCountsAsUnchanged()) {
            q->cancel();
            follower_.catchUpWhenSuspended();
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

} // namespace app
