// The data-access layer beside plain sqlite3 loops doing the same reads and writes:
//  - opening 10,000 transponders with their satellite names looked up over 200 satellites;
//  - committing 1,000 posted edits.
// Prints the ratios at the end. Goals: opening within 1.3x, committing within 1.5x of the plain
// loops.
// For the record, deleting 2,000 of the 10,000 rows inside the edit transaction as one step and
// one row at a time (each delete tried after the journal before it), and committing 1,000 rows
// moved to other satellites (the commit then puts each where the query's order puts it).

#include "data/Connection.h"
#include "data/DatabaseScript.h"
#include "data/Query.h"
#include "data/Tables.h"
#include "text/Cp1254.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSatellites = 200;
constexpr int kTransponders = 10000;
constexpr int kEdits = 1000;

// The database, made once in a temporary folder that goes when the program ends.
class BenchDatabase {
public:
    BenchDatabase() {
        dir_ = (std::filesystem::temp_directory_path() / "kvq-bench-XXXXXX").string();
        if (!mkdtemp(dir_.data()))
            std::abort();
        file_ = dir_ + "/Valdorune.mdb";
        const std::string rows = dir_ + "/rows.sql";
        {
            std::FILE* out = std::fopen(rows.c_str(), "w");
            for (int s = 1; s <= kSatellites; ++s)
                std::fprintf(out, "INSERT INTO Satalites VALUES (%d, 'Türksat Uydu %d');\n", s, s);
            for (int i = 0; i < kTransponders; ++i)
                std::fprintf(
                    out, "INSERT INTO Transponders VALUES (%d, %d, 'Kanal %d', %d, '%s', %d);\n",
                    i % kSatellites + 1, i / kSatellites + 1, i, 10700 + i % 2000,
                    i % 2 ? "Hor" : "Ver", 1000 + i % 44000);
            std::fclose(out);
        }
        data::createDatabase(file_, {KVQ_SCHEMA, rows});
    }
    ~BenchDatabase() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;
    const std::string& file() const { return file_; }

private:
    std::string dir_;
    std::string file_;
};

const std::string& databaseFile() {
    static const BenchDatabase database;
    return database.file();
}

struct Objects {
    data::Connection connection;
    data::Query satalites{connection, "Satalites", data::kSatelliteSql};
    data::Query transponders{connection, "Transponders", data::kTransponderSql};
    Objects() {
        connection.setConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                       databaseFile() + ";Persist Security Info=False");
        data::declareSatelliteFields(satalites);
        data::declareTransponderFields(transponders, satalites);
    }
};

struct Sqlite {
    sqlite3* db = nullptr;
    Sqlite() { sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); }
    ~Sqlite() { sqlite3_close_v2(db); }
};

// Opening: both queries read, and every row's values and satellite name taken, as the grid does.
void BM_OpenWithLookup_Layer(benchmark::State& state) {
    Objects o;
    o.connection.open();
    for (auto _ : state) {
        o.transponders.close();
        o.satalites.close();
        o.transponders.open();
        std::size_t bytes = 0;
        for (int row = 0; row < o.transponders.recordCount(); ++row) {
            for (const char* f : {"SatID", "ID", "Name", "Frequency", "Polarisation", "Symbolrate"})
                benchmark::DoNotOptimize(o.transponders.valueAt(row, f));
            bytes += o.transponders.valueAt(row, "SatName").text().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

struct PlainRow {
    int satId, id, frequency, symbolrate;
    std::string name, polarisation;
};

void BM_OpenWithLookup_Plain(benchmark::State& state) {
    Sqlite s;
    auto text = [](sqlite3_stmt* st, int c) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
    };
    for (auto _ : state) {
        std::unordered_map<int, std::string> names;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(s.db, "select * from Satalites", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            names.emplace(sqlite3_column_int(st, 0), text(st, 1));
        sqlite3_finalize(st);
        std::vector<PlainRow> rows;
        sqlite3_prepare_v2(s.db, "select * from Transponders order by SatID, ID", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int(st, 0), sqlite3_column_int(st, 1),
                            sqlite3_column_int(st, 3), sqlite3_column_int(st, 5), text(st, 2),
                            text(st, 4)});
        sqlite3_finalize(st);
        std::size_t bytes = 0;
        for (const PlainRow& r : rows) {
            const auto it = names.find(r.satId);
            if (it != names.end())
                bytes += text::cp1254ToUtf8(text::utf8ToCp1254(it->second).substr(0, 16)).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// The value the n-th edit of a round writes, different in every round so that each update
// changes the row.
std::string editName(int round, int n) {
    return "E" + std::to_string(round) + "-" + std::to_string(n);
}

// Commits 1,000 posted changes of every 7th row, `change` making each (the posting is not timed;
// each post is tried on the database).
template <class Change> void commitPostedChanges(benchmark::State& state, Change change) {
    Objects o;
    o.transponders.open();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        o.connection.beginTrans();
        o.transponders.first();
        for (int n = 0; n < kEdits; ++n) {
            o.transponders.edit();
            change(o.transponders, round, n);
            o.transponders.post();
            o.transponders.moveTo(o.transponders.recNo() + 7);
        }
        state.ResumeTiming();
        o.connection.commitTrans();
    }
}

void BM_Commit1000Edits_Layer(benchmark::State& state) {
    commitPostedChanges(state, [](data::Query& q, int round, int n) {
        q.fieldByName("Name").setText(editName(round, n));
        q.fieldByName("Frequency").setInteger(10000 + (round * 7 + n) % 3000);
    });
}

// For the record: 1,000 rows moved to satellites of their own, so that the commit places them.
void BM_Commit1000Moves_Layer(benchmark::State& state) {
    commitPostedChanges(state, [](data::Query& q, int round, int n) {
        q.fieldByName("SatID").setInteger(round * kEdits + n + kSatellites);
    });
}

void BM_Commit1000Edits_Plain(benchmark::State& state) {
    Sqlite s;
    // The same rows as the layer edits: every 7th row in the query's order.
    std::vector<sqlite3_int64> rowids;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(s.db, "select rowid from Transponders order by SatID, ID", -1, &st,
                           nullptr);
        for (int i = 0; sqlite3_step(st) == SQLITE_ROW; ++i)
            if (i % 7 == 0 && rowids.size() < kEdits)
                rowids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(s.db, "UPDATE Transponders SET Name = ?, Frequency = ? WHERE rowid = ?", -1,
                       &update, nullptr);
    int round = 1000;
    for (auto _ : state) {
        ++round;
        sqlite3_exec(s.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int n = 0; n < kEdits; ++n) {
            const std::string name = editName(round, n);
            sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 2, 10000 + (round * 7 + n) % 3000);
            sqlite3_bind_int64(update, 3, rowids[static_cast<std::size_t>(n)]);
            sqlite3_step(update);
            sqlite3_reset(update);
        }
        sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(update);
}

// For the record: what posting inside the transaction costs, since each post replays the
// journal before it (so the n-th post costs about n writes).
void BM_Post1000EditsInTransaction_Layer(benchmark::State& state) {
    Objects o;
    o.transponders.open();
    int round = 5000;
    for (auto _ : state) {
        ++round;
        o.connection.beginTrans();
        o.transponders.first();
        for (int n = 0; n < kEdits; ++n) {
            o.transponders.edit();
            o.transponders.fieldByName("Name").setText(editName(round, n));
            o.transponders.post();
            o.transponders.moveTo(o.transponders.recNo() + 7);
        }
        state.PauseTiming();
        o.connection.close(); // drops the journal
        o.transponders.open();
        state.ResumeTiming();
    }
}

constexpr int kDeleted = 2000; // the first 40 satellites' rows, from the top of the query

// Both delete the same rows, each round on a fresh transaction (closing drops the journal).
void deleteRowsInTransaction(benchmark::State& state, bool asOneStep) {
    Objects o;
    o.transponders.open();
    std::vector<int> rows(kDeleted);
    for (int i = 0; i < kDeleted; ++i)
        rows[static_cast<std::size_t>(i)] = i;
    for (auto _ : state) {
        o.connection.beginTrans();
        if (asOneStep) {
            o.transponders.removeRows(rows);
        } else {
            o.transponders.first();
            for (int i = 0; i < kDeleted; ++i)
                o.transponders.remove();
        }
        state.PauseTiming();
        if (o.transponders.recordCount() != kTransponders - kDeleted)
            state.SkipWithError("the rows were not deleted");
        o.connection.close();
        o.transponders.open();
        state.ResumeTiming();
    }
}

void BM_Delete2000InTransaction_AsOneStep(benchmark::State& state) {
    deleteRowsInTransaction(state, true);
}

void BM_Delete2000InTransaction_OneByOne(benchmark::State& state) {
    deleteRowsInTransaction(state, false);
}

// Repeated, and the ratios compare the fastest repetitions: the machine's other work only ever
// adds time. The commits' real time includes the file system's flush, the same on both sides;
// the CPU ratio is printed beside it.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
BENCHMARK(BM_OpenWithLookup_Layer)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_OpenWithLookup_Plain)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_Commit1000Edits_Layer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(BM_Commit1000Edits_Plain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest)
    ->UseRealTime();
BENCHMARK(BM_Commit1000Moves_Layer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Post1000EditsInTransaction_Layer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Delete2000InTransaction_AsOneStep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Delete2000InTransaction_OneByOne)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Keeps each benchmark's fastest time per iteration, so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> fastest;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                fastest[r.run_name.function_name] = {r.GetAdjustedRealTime(),
                                                     r.GetAdjustedCPUTime()};
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto ratio = [&](const char* what, const std::string& layer, const std::string& plain,
                     const char* goal) {
        const auto l = reporter.fastest.find(layer);
        const auto p = reporter.fastest.find(plain);
        if (l == reporter.fastest.end() || p == reporter.fastest.end() || p->second.real <= 0 ||
            p->second.cpu <= 0)
            return;
        std::printf("%-42s %5.2fx the plain loop (CPU %5.2fx); goal: within %s\n", what,
                    l->second.real / p->second.real, l->second.cpu / p->second.cpu, goal);
    };
    ratio("Opening 10,000 transponders with lookup:", "BM_OpenWithLookup_Layer",
          "BM_OpenWithLookup_Plain", "1.3x");
    ratio("Committing 1,000 posted edits:", "BM_Commit1000Edits_Layer", "BM_Commit1000Edits_Plain",
          "1.5x");
    return 0;
}
