// The transponder grid on a large list: 10,000 transponders in 200 satellites, one of which has
// 2,000. Times opening the queries alone, opening them under the shown grid, expanding the large
// group, scrolling through everything expanded, an insert and cancel inside the large group, and
// deleting the large group inside the edit transaction; then prints what the grid adds over the
// query's own open time.
//
// Runs without a display (QT_QPA_PLATFORM=offscreen unless set otherwise).

#include "app/DataGrid.h"
#include "app/Dialogs.h"
#include "app/GridModel.h"
#include "app/TransponderGrid.h"

#include "data/Connection.h"
#include "data/DatabaseScript.h"
#include "data/Query.h"
#include "data/Tables.h"

#include <QApplication>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kSatellites = 200;
constexpr int kTransponders = 10000;
constexpr int kLargeGroup = 2000; // satellite 1

std::string databasePath;

void fillDatabase(const std::string& path) {
    data::createDatabase(path, {KVQ_SCHEMA});
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    std::string sql = "begin;";
    for (int s = 1; s <= kSatellites; ++s)
        sql += "insert into Satalites (ID, Name) values (" + std::to_string(s) + ", 'Satellite " +
               std::to_string(s) + "');";
    // Explicit IDs, so that the numbering trigger stays out of the way.
    std::map<int, int> nextId;
    for (int t = 0; t < kTransponders; ++t) {
        const int sat = t < kLargeGroup ? 1 : 2 + (t - kLargeGroup) % (kSatellites - 1);
        const int id = ++nextId[sat];
        sql += "insert into Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate)"
               " values (" +
               std::to_string(sat) + ", " + std::to_string(id) + ", 'TP " + std::to_string(t) +
               "', " + std::to_string(10000 + t % 3000) + ", '" + (t % 2 ? "Ver" : "Hor") + "', " +
               std::to_string(1000 + t % 44000) + ");";
    }
    sql += "commit;";
    char* error = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "insert failed";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// The main window's connection and queries, over the benchmark's database.
struct Queries {
    data::Connection connection;
    data::Query satalites{connection, "Satalites", data::kSatelliteSql};
    data::Query transponders{connection, "Transponders", data::kTransponderSql};

    Queries() {
        connection.setConnectionString("Data Source=" + databasePath);
        data::declareTransponderFields(transponders, satalites);
        data::declareSatelliteFields(satalites);
    }

    void open() {
        connection.open();
        satalites.open();
        transponders.open();
    }
    void close() {
        transponders.close();
        satalites.close();
    }
};

// A shown transponder grid of the main window's size over the queries.
struct ShownGrid {
    Queries q;
    app::DataGrid grid;

    ShownGrid() {
        app::setupTransponderGrid(grid, q.transponders, q.satalites);
        grid.resize(379, 440);
        grid.show();
        QApplication::processEvents();
    }
    ~ShownGrid() { grid.unbind(); }

    void paint() { grid.viewport()->repaint(); }
};

void BM_QueryOpen(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto q = std::make_unique<Queries>();
        // Connected beforehand, as in the grid's own runs below, so that both time the same opens.
        q->connection.open();
        state.ResumeTiming();
        q->open();
        benchmark::DoNotOptimize(q->transponders.recordCount());
        state.PauseTiming();
        q.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QueryOpen)->Unit(benchmark::kMillisecond);

void BM_GridLoadAndShow(benchmark::State& state) {
    ShownGrid g;
    for (auto _ : state) {
        g.q.open();
        g.paint();
        state.PauseTiming();
        if (g.grid.gridModel()->rowCount() != kSatellites)
            state.SkipWithError("the grid does not show every satellite");
        g.q.close();
        g.paint();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GridLoadAndShow)->Unit(benchmark::kMillisecond);

void BM_ExpandLargeGroup(benchmark::State& state) {
    ShownGrid g;
    g.q.open();
    const QModelIndex group = g.grid.gridModel()->index(0, 0);
    if (g.grid.gridModel()->rowCount(group) != kLargeGroup)
        state.SkipWithError("the first group is not the large one");
    for (auto _ : state) {
        g.grid.expand(group);
        g.paint();
        state.PauseTiming();
        g.grid.collapse(group);
        g.paint();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ExpandLargeGroup)->Unit(benchmark::kMillisecond);

void BM_ScrollAllExpanded(benchmark::State& state) {
    ShownGrid g;
    g.q.open();
    g.grid.expandAll();
    g.paint();
    QScrollBar* bar = g.grid.verticalScrollBar();
    int pages = 0;
    for (auto _ : state) {
        // One page down, from top to bottom and round again.
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        g.paint();
        ++pages;
    }
    state.counters["pages"] = pages;
}
BENCHMARK(BM_ScrollAllExpanded)->Unit(benchmark::kMillisecond);

void BM_InsertAndCancelInLargeGroup(benchmark::State& state) {
    ShownGrid g;
    g.q.open();
    g.grid.expand(g.grid.gridModel()->index(0, 0));
    g.q.transponders.moveTo(kLargeGroup / 2);
    for (auto _ : state) {
        g.grid.insertRow();
        g.paint();
        g.grid.cancelRow();
        g.paint();
    }
    if (g.q.transponders.recordCount() != kTransponders)
        state.SkipWithError("rows left behind");
}
BENCHMARK(BM_InsertAndCancelInLargeGroup)->Unit(benchmark::kMillisecond);

// Answers every delete question with OK.
class AlwaysOk final : public app::Dialogs {
public:
    AlwaysOk() { install(this); }
    ~AlwaysOk() override { install(nullptr); }
    AlwaysOk(const AlwaysOk&) = delete;
    AlwaysOk& operator=(const AlwaysOk&) = delete;
    app::Answer askYesNo(const QString&, const QString&, app::Answer) override {
        return app::Answer::Yes;
    }
    app::Answer askOkCancel(const QString&, const QString&) override { return app::Answer::Ok; }
    void showError(const QString&, const QString& text) override { errors << text; }
    QStringList errors;
};

// Delete on the large group's row, inside the edit transaction (nothing posted before it); the
// grid shows the rest afterwards. Closing drops the journal, so every round deletes the same rows.
void BM_DeleteLargeGroupInTransaction(benchmark::State& state) {
    AlwaysOk dialogs;
    ShownGrid g;
    for (auto _ : state) {
        state.PauseTiming();
        g.q.connection.close();
        g.q.open();
        g.q.connection.beginTrans();
        g.grid.setFocus();
        g.grid.setCurrentIndex(g.grid.gridModel()->index(0, 0));
        g.paint();
        state.ResumeTiming();
        g.grid.deleteFocused();
        g.paint();
        state.PauseTiming();
        if (g.q.transponders.recordCount() != kTransponders - kLargeGroup ||
            !dialogs.errors.isEmpty())
            state.SkipWithError("the large group was not deleted");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteLargeGroupInTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each benchmark's mean time per iteration, in milliseconds, to compare them at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                timesMs[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> timesMs;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    databasePath = dir.filePath(QStringLiteral("Valdorune.mdb")).toStdString();
    fillDatabase(databasePath);

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.timesMs;
    const auto query = t.find("BM_QueryOpen");
    if (query != t.end() && query->second > 0) {
        const double open = query->second;
        auto ratio = [&](const char* name, const char* what, double base) {
            const auto it = t.find(name);
            if (it != t.end())
                std::printf("%-44s %8.2f ms  ratio to the query's open %.2f\n", what,
                            it->second - base, (it->second - base) / open);
        };
        std::printf("\nThe query alone opens in %.2f ms (goal: the grid adds less than that).\n",
                    open);
        ratio("BM_GridLoadAndShow", "the grid adds to opening and showing", open);
        ratio("BM_ExpandLargeGroup", "expanding the group of 2,000 takes", 0);
        ratio("BM_ScrollAllExpanded", "one page of scrolling takes", 0);
        ratio("BM_InsertAndCancelInLargeGroup", "an insert and cancel takes", 0);
        ratio("BM_DeleteLargeGroupInTransaction", "deleting the group of 2,000 takes", 0);
    }
    return 0;
}
