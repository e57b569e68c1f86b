#include "app/QueryFollower.h"

#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/GridModel.h"

#include <QItemSelectionModel>
#include <QTimer>

namespace app {

QueryFollower::QueryFollower(DataGrid& grid, GridModel& model) : grid_(grid), model_(model) {}

QueryFollower::~QueryFollower() {
    stop();
}

void QueryFollower::follow(data::Query* query) {
    stop();
    query_ = query;
    modelOpen_ = query && query->isOpen();
    if (query)
        query->addObserver(this);
}

void QueryFollower::stop() {
    if (query_)
        query_->removeObserver(this);
    query_ = nullptr;
    modelOpen_ = false;
}

template <class F> void QueryFollower::fromQuery(F&& apply) noexcept {
    try {
        {
            Quiet quiet(*this);
            apply();
            checkRowCount();
        }
        if (!this->quiet())
            syncToQuery();
    } catch (...) {
        // The query is in the middle of an operation: show the failure once it is done, and
        // read everything again then.
        auto failure = std::current_exception();
        QTimer::singleShot(0, &grid_, [this, failure] {
            resetFromQuery();
            reportException(failure);
        });
    }
}

void QueryFollower::rowsReset(data::Query&) {
    try {
        resetFromQuery();
    } catch (...) {
        auto failure = std::current_exception();
        QTimer::singleShot(0, &grid_, [failure] { reportException(failure); });
    }
}

void QueryFollower::rowInserted(data::Query&, int row) {
    std::optional<data::Value> key = std::exchange(insertKey_, std::nullopt);
    fromQuery([&] { model_.queryRowInserted(row, key); });
}

void QueryFollower::rowRemoved(data::Query&, int row) {
    fromQuery([&] { model_.queryRowRemoved(row); });
}

void QueryFollower::rowChanged(data::Query&, int row) {
    fromQuery([&] { model_.queryRowChanged(row); });
}

void QueryFollower::currentChanged(data::Query&) {
    fromQuery([] {});
}

void QueryFollower::stateChanged(data::Query&) {
    grid_.viewport()->update();
}

void QueryFollower::queryDestroyed(data::Query&) {
    grid_.unbind();
}

void QueryFollower::checkRowCount() {
    // A notification the model could not place (rows it never heard of): read everything.
    const int expected = query_ && query_->isOpen() ? query_->recordCount() : 0;
    int shown = 0;
    if (model_.grouped()) {
        for (int g = 0; g < model_.rowCount(); ++g)
            shown += model_.rowCount(model_.index(g, 0));
    } else {
        shown = model_.rowCount();
    }
    if (shown != expected)
        model_.reload();
}

void QueryFollower::resetFromQuery() {
    data::Query* q = query_;
    // Expansion survives a reload of an open query; a query opened afresh starts collapsed.
    const bool keep = modelOpen_ && q && q->isOpen() && model_.grouped();
    std::vector<data::Value> expanded;
    std::optional<data::Value> focusedGroup;
    if (keep) {
        for (int g = 0; g < model_.rowCount(); ++g) {
            const QModelIndex group = model_.index(g, 0);
            if (grid_.isExpanded(group))
                expanded.push_back(model_.groupKey(group));
        }
        if (model_.isGroupRow(grid_.currentIndex()))
            focusedGroup = model_.groupKey(grid_.currentIndex());
    }
    {
        Quiet quiet(*this);
        // The rows it was editing are gone.
        grid_.dropEditor();
        model_.reload();
        for (const data::Value& key : expanded) {
            const QModelIndex group = model_.groupIndexOfKey(key);
            if (group.isValid())
                grid_.expand(group);
        }
    }
    modelOpen_ = q && q->isOpen();
    syncToQuery(focusedGroup);
}

void QueryFollower::syncToQuery(const std::optional<data::Value>& preferGroup) {
    if (quiet())
        return;
    const data::Query* q = query_;
    QItemSelectionModel* selection = grid_.selectionModel();
    QModelIndex target;
    int row = -1;
    if (q && q->isOpen() && q->recordCount() > 0 && q->recNo() > 0)
        row = q->recNo() - 1;
    if (row >= 0) {
        const QModelIndex cur = grid_.currentIndex();
        // A group row stands for its first row, but not for a row being inserted there.
        const bool curShown =
            cur.isValid() &&
            (model_.isGroupRow(cur) ? q->state() != data::DatasetState::Insert
                                    : !model_.grouped() || grid_.isExpanded(cur.parent()));
        if (curShown && model_.queryRow(cur) == row) {
            if (!selection->isSelected(cur)) {
                Quiet quiet(*this);
                selection->select(cur,
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            return;
        }
        if (model_.grouped()) {
            const QModelIndex group = model_.groupIndexOfQueryRow(row);
            if (!group.isValid())
                return;
            const bool preferred =
                preferGroup && compareKeys(*preferGroup, model_.groupKey(group)) == 0;
            // The first row of a collapsed group shows as its group row; any other row, or a
            // row being inserted, opens its group.
            if (model_.isFirstOfGroup(row) &&
                (preferred ||
                 (!grid_.isExpanded(group) && q->state() != data::DatasetState::Insert))) {
                target = group;
            } else {
                if (!grid_.isExpanded(group)) {
                    Quiet quiet(*this);
                    grid_.expand(group);
                }
                target = grid_.normalized(model_.indexOfQueryRow(row, grid_.focusColumn()));
            }
        } else {
            target = grid_.normalized(model_.indexOfQueryRow(row, grid_.focusColumn()));
        }
    }
    Quiet quiet(*this);
    // The query left the edited row: what the editor holds cannot go to it any more.
    if (!target.isValid() || model_.queryRow(grid_.editedIndex()) != row)
        grid_.dropEditor();
    if (!target.isValid()) {
        selection->clear();
        return;
    }
    selection->setCurrentIndex(target,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_.scrollTo(target);
}

void QueryFollower::catchUpWhenSuspended() {
    // The query tells nothing while its controls are disabled; what the grid did itself is
    // shown all the same.
    if (query_ && query_->controlsDisabled())
        resetFromQuery();
}

} // namespace app
