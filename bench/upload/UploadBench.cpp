// Upload of 5 satellites and 40 transponders through the main window's "Gönder" to a
// pseudo-terminal, against the pace the block pause sets: (1 + S + T) x 100 ms. Prints the
// ratio of the two; the goal is at most 1.02.
//
//   QT_QPA_PLATFORM=offscreen build/bench/upload/upload_bench

#include "PtyDevice.h"
#include "TestPlaces.h"
#include "app/Application.h"
#include "app/Main.h"
#include "data/DatabaseScript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr int kSatellites = 5;
constexpr int kTransponders = 40;
// One leading block, then one per satellite and one per transponder, each followed by a 100 ms
// pause: 1 + 5 + 40 = 46 blocks give a pace of 4.6 s.
constexpr int kBlocks = 1 + kSatellites + kTransponders;
constexpr double kPaceSeconds = kBlocks * 0.100;

using Device = testsupport::PtyDevice;

// A database of kSatellites satellites and kTransponders transponders, the current directory
// while it lives (the window opens it by its relative name).
class Database {
public:
    // The previous directory is taken first so the destructor can return to it; the rows script is
    // written before createDatabase reads it after the schema.
    Database() : previous_(QDir::currentPath()) {
        const QString rows = dir_.filePath(QStringLiteral("rows.sql"));
        QFile file(rows);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the rows");
        for (int s = 1; s <= kSatellites; ++s)
            file.write(
                QStringLiteral("INSERT INTO Satalites (ID, Name) VALUES (%1, 'Satellite %1');\n")
                    .arg(s)
                    .toUtf8());
        // t % 5 + 1 spreads the 40 rows eight per satellite and t / 5 + 1 numbers them 1 to 8
        // within each: t = 7 goes to satellite 3 as ID 2.
        for (int t = 0; t < kTransponders; ++t)
            file.write(QStringLiteral("INSERT INTO Transponders (SatID, ID, Name, Frequency, "
                                      "Polarisation, Symbolrate) VALUES (%1, %2, 'TP %3', %4, "
                                      "'%5', 27500);\n")
                           .arg(t % kSatellites + 1)
                           .arg(t / kSatellites + 1)
                           .arg(t)
                           .arg(10700 + 50 * t)
                           .arg(t % 2 ? QStringLiteral("Hor") : QStringLiteral("Ver"))
                           .toUtf8());
        file.close();
        data::createDatabase(dir_.filePath(QStringLiteral("Valdorune.mdb")).toStdString(),
                             {KVQ_SCHEMA, rows.toStdString()});
        // Changed only after the database file exists.
        QDir::setCurrent(dir_.path());
    }
    ~Database() { QDir::setCurrent(previous_); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

void BM_UploadToPseudoTerminal(benchmark::State& state) {
    Database db;
    Device device;
    app::TForm1 form;
    // Every port name the form asks for resolves to the pseudo-terminal's path.
    form.setPortResolver([&](const std::string&) { return device.path(); });
    form.comPort().setHolderPlaces(testsupport::testPlaces());
    form.show();
    try {
        // Connecting happens once, outside the timed loop; if it throws, the run is skipped before
        // any iteration.
        form.btnConnectClick();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    double seconds = 0;
    int uploads = 0;
    for (auto _ : state) {
        // The bytes already received are counted so each round checks only its own upload.
        const std::size_t before = device.received().size();
        const auto start = std::chrono::steady_clock::now();
        try {
            form.btnSendClick();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        ++uploads;
        // The last block arrived before its pause began.
        if (device.received().size() - before != kBlocks * 16) {
            state.SkipWithError("the device did not get the whole stream");
            break;
        }
    }
    // With no completed upload there is nothing to average.
    if (uploads == 0)
        return;
    // Mean seconds per upload over the pace: 4.692 s against 4.6 s gives 1.02.
    const double ratio = seconds / uploads / kPaceSeconds;
    state.counters["ratio"] = ratio;
    std::printf("upload of %d satellites and %d transponders: %.3f s, ratio to %d x 100 ms: "
                "%.4f (goal <= 1.02)\n",
                kSatellites, kTransponders, seconds / uploads, kBlocks, ratio);
    // Reached only after at least one upload; the early returns above leave it out.
    form.shutdown();
}
// Three uploads, timed by the wall clock since most of each upload is the pauses.
BENCHMARK(BM_UploadToPseudoTerminal)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application object, so an exception from a handler during an upload is
    // reported through notify.
    app::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
