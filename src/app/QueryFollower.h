#pragma once

#include "data/Query.h"
#include "data/Value.h"

#include <optional>

namespace app {

class DataGrid;
class GridModel;

// How a grid follows its query: it hears what the query does, keeps the grid's model in step,
// and puts the grid's focus on the query's current row (opening its group when that row is not
// the first of it). While the query's bound controls are disabled the query tells nothing; the
// grid catches up when they are enabled again, or at once after an action of its own.
class QueryFollower final : private data::QueryObserver {
public:
    QueryFollower(DataGrid& grid, GridModel& model);
    ~QueryFollower() override;
    QueryFollower(const QueryFollower&) = delete;
    QueryFollower& operator=(const QueryFollower&) = delete;

    // Starts following the query the model shows now (nullptr: none).
    void follow(data::Query* query);
    void stop();

    // While one of these lives, the grid's focus changes do not move the query and the query's
    // moves do not move the focus: the grid is making them match itself.
    class Quiet {
    public:
        explicit Quiet(QueryFollower& f) : f_(f) { ++f_.quiet_; }
        ~Quiet() { --f_.quiet_; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        QueryFollower& f_;
    };
    bool quiet() const { return quiet_ > 0; }

    // Puts the focus on the query's current row (on `preferGroup`'s group row when that row is
    // the first of the group).
    void syncToQuery(const std::optional<data::Value>& preferGroup = std::nullopt);
    // Reads every row again, keeping the groups that were open and the focus on the query.
    void resetFromQuery();
    // After an action of the grid's own while the query tells nothing: shown all the same.
    void catchUpWhenSuspended();
    // The grouping value of the row that the grid is about to insert, so that it goes into its
    // group at once.
    void expectInsertIn(std::optional<data::Value> key) { insertKey_ = std::move(key); }

private:
    // QueryObserver
    void rowsReset(data::Query&) override;
    void rowInserted(data::Query&, int row) override;
    void rowRemoved(data::Query&, int row) override;
    void rowChanged(data::Query&, int row) override;
    void currentChanged(data::Query&) override;
    void stateChanged(data::Query&) override;
    void queryDestroyed(data::Query&) override;

    template <class F> void fromQuery(F&& apply) noexcept;
    void checkRowCount();

    DataGrid& grid_;
    GridModel& model_;
    data::Query* query_ = nullptr;
    int quiet_ = 0;
    bool modelOpen_ = false; // the rows shown came from an open query
    std::optional<data::Value> insertKey_;
};

} // namespace app
