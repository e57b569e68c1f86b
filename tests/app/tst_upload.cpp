// The connect and upload commands of the main window, against a pseudo-terminal as the device.

#include "OtherProgram.h"
#include "PtyDevice.h"
#include "TestPlaces.h"
#include "app/Application.h"
#include "app/DataGrid.h"
#include "app/GridModel.h"
#include "app/Main.h"
#include "app/Upload.h"
#include "serial/SerialPort.h"
#include "support/GridHarness.h"
#include "support/RealMessageBoxes.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "text/Cp1254.h"

#include <QComboBox>
#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using app::TForm1;

namespace {

// The device: a pseudo-terminal read by a thread as the bytes arrive.
using Device = testsupport::PtyDevice;

// ---------------------------------------------------------------------------------------------
// The database as the device should see it, read straight from the file.

struct SatelliteRow {
    QString name;
};
struct TransponderRow {
    QString name;
    QString polarisation;
    qint64 frequency;
    qint64 symbolrate;
};

struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

template <typename Row>
std::vector<Row> readRows(const TestDatabase& db, const char* sql,
                          const std::function<Row(sqlite3_stmt*)>& make) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.path().toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, DbCloser> conn(raw);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(raw));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
    std::vector<Row> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back(make(stmt));
    return rows;
}

QString textColumn(sqlite3_stmt* stmt, int column) {
    const auto* p = sqlite3_column_text(stmt, column);
    return p ? QString::fromUtf8(reinterpret_cast<const char*>(p)) : QString();
}

int columnIndex(sqlite3_stmt* stmt, const char* name) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
        if (std::strcmp(sqlite3_column_name(stmt, i), name) == 0)
            return i;
    throw std::runtime_error(std::string("no column ") + name);
}

// In the order the program reads them: the satellites as the database returns them, the
// transponders by SatID, then ID.
std::vector<SatelliteRow> satellitesOf(const TestDatabase& db) {
    return readRows<SatelliteRow>(db, "select * from Satalites", [](sqlite3_stmt* s) {
        return SatelliteRow{textColumn(s, columnIndex(s, "Name"))};
    });
}

std::vector<TransponderRow> transpondersOf(const TestDatabase& db) {
    return readRows<TransponderRow>(
        db, "select * from Transponders order by SatID, ID", [](sqlite3_stmt* s) {
            return TransponderRow{textColumn(s, columnIndex(s, "Name")),
                                  textColumn(s, columnIndex(s, "Polarisation")),
                                  sqlite3_column_int64(s, columnIndex(s, "Frequency")),
                                  sqlite3_column_int64(s, columnIndex(s, "Symbolrate"))};
        });
}

// ---------------------------------------------------------------------------------------------
// The device's decoder: the stream split into blocks and read back as a device would read it.

QString fromDevice(const std::string& bytes) {
    return QString::fromStdString(text::cp1254ToUtf8(bytes));
}

int low16(const std::string& block, int at) {
    return static_cast<unsigned char>(block[at]) | static_cast<unsigned char>(block[at + 1]) << 8;
}

// Checks every block of `bytes` against the rows, in order: the preamble, one name block per
// satellite, one record per transponder, and nothing else. Returns the first difference.
QString checkStream(const std::string& bytes, const std::vector<SatelliteRow>& satellites,
                    const std::vector<TransponderRow>& transponders) {
    const std::size_t blocks = 1 + satellites.size() + transponders.size();
    if (bytes.size() != blocks * 16)
        return QStringLiteral("%1 bytes arrived, %2 blocks expected").arg(bytes.size()).arg(blocks);
    auto block = [&](std::size_t i) { return bytes.substr(i * 16, 16); };

    if (block(0) != "UUUUUUUUUUUUUKVQ")
        return QStringLiteral("preamble: ") + fromDevice(block(0));
    for (std::size_t i = 0; i < satellites.size(); ++i) {
        const QString got = fromDevice(block(1 + i));
        const QString want = satellites[i].name.left(16).leftJustified(16, QLatin1Char(' '));
        if (got != want)
            return QStringLiteral("satellite %1: '%2', expected '%3'").arg(i + 1).arg(got, want);
    }
    for (std::size_t i = 0; i < transponders.size(); ++i) {
        const std::string b = block(1 + satellites.size() + i);
        const TransponderRow& row = transponders[i];
        const QString name = fromDevice(b.substr(0, 10));
        const QString wantName = row.name.left(10).leftJustified(10, QLatin1Char(' '));
        const int hor = row.polarisation == QLatin1String("Hor") ? 1 : 0;
        if (name != wantName || b[10] != hor || low16(b, 11) != (row.frequency & 0xFFFF) ||
            low16(b, 13) != (row.symbolrate & 0xFFFF) || b[15] != 0)
            return QStringLiteral("transponder %1 (%2): name '%3' polarisation %4 frequency %5 "
                                  "symbol rate %6 last byte %7")
                .arg(i + 1)
                .arg(row.name, name)
                .arg(int(b[10]))
                .arg(low16(b, 11))
                .arg(low16(b, 13))
                .arg(int(b[15]));
    }
    return {};
}

// The time between the last byte of each block and the first byte of the next one.
std::vector<Clock::duration> gapsBetweenBlocks(const std::vector<Device::Arrival>& arrivals) {
    std::vector<Clock::time_point> first;
    std::vector<Clock::time_point> last;
    std::size_t offset = 0;
    for (const Device::Arrival& a : arrivals) {
        for (std::size_t i = 0; i < a.bytes.size(); ++i, ++offset) {
            if (offset % 16 == 0)
                first.push_back(a.at);
            if (offset % 16 == 15)
                last.push_back(a.at);
        }
    }
    std::vector<Clock::duration> gaps;
    for (std::size_t i = 1; i < first.size() && i - 1 < last.size(); ++i)
        gaps.push_back(first[i] - last[i - 1]);
    return gaps;
}

// ---------------------------------------------------------------------------------------------
// The window under test.

// The window's pause, with a look at the window before each wait. Pause n follows block n (the
// preamble is block 1).
class WatchedPause final : public stream::BlockPause {
public:
    explicit WatchedPause(std::chrono::milliseconds interval) : real(interval) {}
    void pause() override {
        ++count;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (before)
            before(count);
        const auto start = Clock::now();
        real.pause();
        shortest = std::min(shortest, Clock::now() - start);
        --depth;
    }

    app::EventLoopPause real;
    std::function<void(int n)> before;
    int count = 0;
    int depth = 0;
    int maxDepth = 0;
    Clock::duration shortest = Clock::duration::max();
};

// A path where no device is.
std::string missingDevice(const std::string& portName) {
    return "/nonexistent-kvq-test/" + portName;
}

struct Window {
    explicit Window(std::map<std::string, const Device*> ports = {}) : devices(std::move(ports)) {
        dialogs.clear(); // what the window's creation reported is looked at by the test itself
        form.comPort().setHolderPlaces(testsupport::testPlaces());
        form.setPortResolver([this](const std::string& name) {
            auto it = devices.find(name);
            return it == devices.end() ? missingDevice(name) : it->second->path();
        });
    }

    QPushButton* button(const char* name) { return form.findChild<QPushButton*>(name); }
    QComboBox* ports() { return form.findChild<QComboBox*>("cmbComports"); }
    // Whether the grid's focused row shows `text` in one of its cells.
    bool gridFocusShows(const QString& text) {
        const QModelIndex current = form.findChild<app::DataGrid*>("cxGrid1")->currentIndex();
        for (int c = 0; current.isValid() && c < current.model()->columnCount(current.parent());
             ++c)
            if (current.siblingAtColumn(c).data().toString() == text)
                return true;
        return false;
    }
    QProgressBar* bar() { return form.findChild<QProgressBar*>("ProgressBar1"); }

    // As the user does it; a failure is reported by the application as it would be.
    void connectTo(const QString& portName) {
        ports()->setCurrentText(portName);
        QTest::mouseClick(button("btnConnect"), Qt::LeftButton);
    }
    void send() {
        QVERIFY(button("btnSend")->isEnabled());
        QTest::mouseClick(button("btnSend"), Qt::LeftButton);
    }
    QStringList errors() const {
        QStringList texts;
        for (const auto& e : dialogs.errors())
            texts << e.text;
        return texts;
    }

    ScriptedDialogs dialogs;
    TForm1 form;
    std::map<std::string, const Device*> devices;
};

const QString kWriteFailed = QStringLiteral("WriteFile function failed (win error code: %1)");
const QString kUnableToOpen = QStringLiteral("Unable to open com port (win error code: %1)");

// A small database: two satellites, three transponders.
void fillSmall(const TestDatabase& db) {
    db.exec("INSERT INTO Satalites (ID, Name) VALUES (1, 'Alpha'), (2, 'Türksat 4A');"
            "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate) "
            "VALUES (1, 1, 'TP1', 11778, 'Ver', 28000), (1, 2, 'TP2', 12015, 'Hor', 30000),"
            "       (2, 1, 'Işık', 70000, 'hor', 1000);");
}

bool canOpen(const std::string& path) {
    serial::SerialPort other([](const std::string& p) { return p; });
    other.setHolderPlaces(testsupport::testPlaces());
    other.setPortName(path);
    try {
        other.open();
        return true;
    } catch (const serial::SerialError&) {
        return false;
    }
}

} // namespace

class TestUpload : public QObject {
    Q_OBJECT

private slots:
    void uploadOfTheSampleDatabase();
    void streamShapes_data();
    void streamShapes();
    void uploadsTheRowBeingEditedAndSavesNothing();
    void failureLeftovers_data();
    void failureLeftovers();
    void refusedPostSendsNothing_data();
    void refusedPostSendsNothing();
    void portHeldByAnotherProgram_data();
    void portHeldByAnotherProgram();
    void connectRules();
    void noInputDuringTheUpload();
    void inputHeldByAFailedUploadIsDroppedBehindItsReport();
    void pauseIsNeverShort();
    void shutdownClosesThePort();
    void adapterPulledOutAndPluggedBackIn();
};

void TestUpload::uploadOfTheSampleDatabase() {
    TestDatabase db(TestDatabase::Sample);
    Device com3;
    Window w({{"COM3", &com3}});
    const auto satellites = satellitesOf(db);
    const auto transponders = transpondersOf(db);
    QVERIFY(satellites.size() >= 5 && transponders.size() >= 30);
    const int S = static_cast<int>(satellites.size());
    const int T = static_cast<int>(transponders.size());

    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.connectTo("COM3");
    QVERIFY(w.form.comPort().isOpen());
    w.form.transponders().moveTo(5);

    // The window's own 100 ms, looked at before every wait.
    WatchedPause pause(100ms);
    w.form.setBlockPause(&pause);
    QList<int> positions;
    pause.before = [&](int n) {
        QVERIFY(w.bar()->isVisibleTo(&w.form));
        QVERIFY(w.form.transponders().controlsDisabled());
        QCOMPARE(w.bar()->maximum(), T);
        if (n > 1 + S)
            positions << w.bar()->value();
    };

    const auto start = Clock::now();
    w.send();
    const auto took = Clock::now() - start;

    QCOMPARE(w.errors(), QStringList());
    const QString difference = checkStream(com3.received(), satellites, transponders);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The window waits the full 100 ms after every block, the last one included ...
    QCOMPARE(pause.count, 1 + S + T);
    QVERIFY(pause.shortest >= 100ms);
    QVERIFY(took >= (1 + S + T) * 100ms);
    // ... and the device sees the blocks that far apart. Its reader is a thread that a busy
    // machine may wake late for one block and not for the next, which makes that one gap look
    // shorter; lateness does not add up, so block n must arrive at least n x 100 ms after the
    // first one, less one wake-up's slack, and no gap may be missing its pause.
    const auto gaps = gapsBetweenBlocks(com3.arrivals());
    QCOMPARE(static_cast<int>(gaps.size()), S + T);
    Clock::duration sinceFirst{};
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        sinceFirst += gaps[i];
        const auto us = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
        };
        QVERIFY2(gaps[i] >= 50ms,
                 qPrintable(QStringLiteral("gap %1: %2 us").arg(i + 1).arg(us(gaps[i]))));
        QVERIFY2(sinceFirst >= static_cast<long>(i + 1) * 100ms - 20ms,
                 qPrintable(QStringLiteral("block %1 after %2 us").arg(i + 2).arg(us(sinceFirst))));
    }

    QList<int> oneToT;
    for (int i = 1; i <= T; ++i)
        oneToT << i;
    QCOMPARE(positions, oneToT);

    // What a finished upload leaves.
    QVERIFY(!w.bar()->isVisibleTo(&w.form));
    QCOMPARE(w.bar()->value(), T);
    QVERIFY(!w.form.transponders().controlsDisabled());
    QCOMPARE(w.form.transponders().recNo(), 1);
    QVERIFY(w.form.satalites().eof());
    QVERIFY(w.form.comPort().isOpen());
}

void TestUpload::streamShapes_data() {
    QTest::addColumn<QString>("sql");
    QTest::newRow("nothing: the preamble alone") << "";
    QTest::newRow("satellites only") << "INSERT INTO Satalites (ID, Name) VALUES (1, 'Alpha'), "
                                        "(2, 'A name of twenty chars'), (3, NULL), (4, '')";
    QTest::newRow("transponders only")
        << "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate) "
           "VALUES (1, 1, 'Exactly 10', 11000, 'Hor', 27500), (1, 2, NULL, NULL, NULL, NULL)";
    QTest::newRow("both") << "INSERT INTO Satalites (ID, Name) VALUES (7, 'Hotbird 13°E');"
                             "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, "
                             "Symbolrate) VALUES (7, 1, 'Rai 1', 10992, 'Ver', 27500)";
    // What another program stored goes out byte for byte; the cells only keep new ones out.
    QTest::newRow("stored control characters")
        << "INSERT INTO Satalites (ID, Name) VALUES (1, 'Sat' || char(9) || 'A' || char(127));"
           "INSERT INTO Transponders (SatID, ID, Name, Frequency, Polarisation, Symbolrate) "
           "VALUES (1, 1, 'T' || char(10) || char(27) || 'P', 11000, 'Ver', 27500)";
}

void TestUpload::streamShapes() {
    QFETCH(QString, sql);
    TestDatabase db(TestDatabase::SchemaOnly);
    if (!sql.isEmpty())
        db.exec(sql.toStdString());
    Device com3;
    Window w({{"COM3", &com3}});
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    const auto transponders = transpondersOf(db);
    w.connectTo("COM3");

    w.send();
    QCOMPARE(w.errors(), QStringList());
    QTRY_COMPARE(com3.received().size(), 16 * (1 + satellitesOf(db).size() + transponders.size()));
    const QString difference = checkStream(com3.received(), satellitesOf(db), transponders);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(w.bar()->maximum(), static_cast<int>(transponders.size()));
    QVERIFY(!w.bar()->isVisibleTo(&w.form));
    QVERIFY(!w.form.transponders().controlsDisabled());
    QCOMPARE(w.form.transponders().recNo(), transponders.empty() ? 0 : 1);
}

void TestUpload::uploadsTheRowBeingEditedAndSavesNothing() {
    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    Device com3;
    Window w({{"COM3", &com3}});
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    w.connectTo("COM3");

    // One change posted, one still being typed into the current row.
    data::Query& q = w.form.transponders();
    q.first();
    q.edit();
    q.fieldByName("Name").setText("Posted");
    q.post();
    q.moveTo(3);
    q.edit();
    q.fieldByName("Frequency").setInteger(12345);

    w.send();
    QCOMPARE(w.errors(), QStringList());
    auto expected = transpondersOf(db);
    expected[0].name = QStringLiteral("Posted");
    expected[2].frequency = 12345;
    QTRY_COMPARE(com3.blocksReceived(), 1 + 2 + 3);
    const QString difference = checkStream(com3.received(), satellitesOf(db), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    QCOMPARE(q.state(), data::DatasetState::Browse);
    QVERIFY(w.form.connection().hasUncommittedChanges());
    QCOMPARE(transpondersOf(db)[0].name, QStringLiteral("TP1"));
    QCOMPARE(transpondersOf(db)[2].frequency, qint64(70000));
}

// What a failed upload leaves behind. The display of the grid is resumed before the message
// in every case, so that the grid goes on following the query.
enum class Failure { ClosedQuery, PortWillNotOpen, DeviceGone, LineStopped };
Q_DECLARE_METATYPE(Failure)

void TestUpload::failureLeftovers_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<int>("blocksArrived");
    QTest::addColumn<bool>("portOpen");

    // With the database missing, nothing is written and the port is not touched (it stays
    // open from "Baglan").
    QTest::newRow("transponders closed")
        << Failure::ClosedQuery
        << "Transponders: Cannot perform this operation on a closed dataset." << 0 << 0 << 0
        << true;
    // The query stays at the row that was current before the click (2).
    QTest::newRow("port will not open")
        << Failure::PortWillNotOpen << kUnableToOpen.arg(ENOENT) << 0 << 2 << 0 << false;
    // After the second record the device goes away: the third fails, and the port lets the
    // dead device go.
    QTest::newRow("device gone mid-stream")
        << Failure::DeviceGone << kWriteFailed.arg(EIO) << 3 << 3 << 1 + 2 + 2 << false;
    // After the second record the line stops: the third runs out of time.
    QTest::newRow("line stopped mid-stream")
        << Failure::LineStopped << kWriteFailed.arg(ETIMEDOUT) << 3 << 3 << 1 + 2 + 2 << true;
}

void TestUpload::failureLeftovers() {
    QFETCH(Failure, failure);
    QFETCH(QString, message);
    QFETCH(int, barValue);
    QFETCH(int, recNo);
    QFETCH(int, blocksArrived);
    QFETCH(bool, portOpen);

    TestDatabase db(failure == Failure::ClosedQuery ? TestDatabase::NoFile
                                                    : TestDatabase::SchemaOnly);
    if (failure != Failure::ClosedQuery)
        fillSmall(db);
    Device com3;
    Window w({{"COM3", &com3}});
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    w.form.comPort().setWriteTimeouts({50, 1});

    if (failure == Failure::PortWillNotOpen) {
        w.connectTo("COM1"); // no such device: "Gönder" is enabled all the same
        QCOMPARE(w.errors(), QStringList(kUnableToOpen.arg(ENOENT)));
        w.dialogs.clear();
    } else {
        w.connectTo("COM3");
        QCOMPARE(w.errors(), QStringList());
    }
    if (w.form.transponders().isOpen())
        w.form.transponders().moveTo(2);
    pause.before = [&](int n) {
        if (n != 1 + 2 + 2)
            return;
        if (failure == Failure::DeviceGone)
            com3.unplug();
        if (failure == Failure::LineStopped)
            QCOMPARE(::tcflow(com3.slave(), TCOOFF), 0);
    };

    w.send();
    QCOMPARE(w.errors(), QStringList(message));
    QVERIFY(w.bar()->isVisibleTo(&w.form));
    QCOMPARE(w.bar()->value(), barValue);
    QVERIFY(!w.form.transponders().controlsDisabled());
    if (w.form.transponders().isOpen())
        QCOMPARE(w.form.transponders().recNo(), recNo);
    QCOMPARE(w.form.comPort().isOpen(), portOpen);
    if (w.form.transponders().isOpen()) {
        w.form.transponders().moveTo(1);
        QVERIFY2(w.gridFocusShows(QStringLiteral("TP1")), "the grid follows the query");
    }
    if (failure == Failure::LineStopped)
        ::tcflow(com3.slave(), TCOON);
    QTest::qWait(20);
    QCOMPARE(com3.blocksReceived(), blocksArrived);
    QCOMPARE(com3.received().size() % 16, 0u); // no part of the failed block arrived
}

// The row being typed is posted before anything else happens. A post that is refused ends the
// click there: the device gets no byte, the bar never shows, and a port that was closed stays
// closed. Once the cause is gone, the next "Gönder" sends the whole list.
enum class Refusal { OutOfBounds, Locked, ChangedElsewhere };
Q_DECLARE_METATYPE(Refusal)

void TestUpload::refusedPostSendsNothing_data() {
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<bool>("portOpen"); // by "Baglan", before the click
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("realBox"); // the report as Qt's own message box, with its loop

    QTest::newRow("value the column refuses")
        << Refusal::OutOfBounds << true << QStringLiteral("Value out of bounds.") << false;
    QTest::newRow("file locked by another program")
        << Refusal::Locked << true << QStringLiteral("database is locked.") << false;
    QTest::newRow("file locked, the real report")
        << Refusal::Locked << true << QStringLiteral("database is locked.") << true;
    QTest::newRow("file locked, port not open yet")
        << Refusal::Locked << false << QStringLiteral("database is locked.") << false;
    QTest::newRow("row changed by another program")
        << Refusal::ChangedElsewhere << true << "" << false;
}

void TestUpload::refusedPostSendsNothing() {
    QFETCH(Refusal, refusal);
    QFETCH(bool, portOpen);
    QFETCH(QString, message);
    QFETCH(bool, realBox);

    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    Device com3;
    Window w;
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    w.form.connection().setBusyTimeout(20);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    if (portOpen) {
        w.devices["COM3"] = &com3;
        w.connectTo("COM3");
    } else {
        w.connectTo("COM3"); // no device there yet: "Gönder" is enabled all the same
        w.devices["COM3"] = &com3;
    }
    QCOMPARE(w.form.comPort().isOpen(), portOpen);
    w.dialogs.clear();

    // Typed into the grid, the editor still open when "Gönder" is pressed.
    auto* grid = w.form.findChild<app::DataGrid*>("cxGrid1");
    grid->setFocus();
    const char* field = refusal == Refusal::OutOfBounds ? "Frequency" : "Name";
    const QString typed = refusal == Refusal::OutOfBounds ? "9999" : "Typed";
    retypeCell(*grid,
               grid->gridModel()->indexOfQueryRow(0, grid->gridModel()->modelColumnOf(field)),
               typed);
    QVERIFY(grid->activeEditor());

    sqlite3* other = nullptr;
    QCOMPARE(
        sqlite3_open_v2(db.path().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    std::unique_ptr<sqlite3, DbCloser> otherProgram(other);
    if (refusal == Refusal::Locked)
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    if (refusal == Refusal::ChangedElsewhere)
        QCOMPARE(sqlite3_exec(other,
                              "UPDATE Transponders SET Frequency = 11111 "
                              "WHERE SatID = 1 AND ID = 1",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);

    std::optional<RealMessageBoxes> boxes;
    std::size_t receivedWhileShown = 1;
    if (realBox) {
        boxes.emplace();
        boxes->onShown = [&](QMessageBox&) {
            receivedWhileShown = com3.received().size();
            QVERIFY(!w.bar()->isVisibleTo(&w.form));
        };
    }
    if (refusal == Refusal::OutOfBounds) {
        // Straight to the button, the editor keeping the focus: the command itself finds the
        // value refused. (A click that moves the focus is refused by the editor first, as
        // every other way out of it is.)
        w.button("btnSend")->click();
    } else {
        w.send();
    }
    if (realBox) {
        QCOMPARE(boxes->seen.size(), 1);
        QCOMPARE(boxes->seen.front().text, message);
        QCOMPARE(receivedWhileShown, std::size_t{0});
        boxes.reset();
        QApplication::setActiveWindow(&w.form); // as a window manager would, once it is gone
    } else {
        QCOMPARE(w.errors().size(), 1);
        if (!message.isEmpty())
            QCOMPARE(w.errors().front(), message);
    }
    QTest::qWait(50);
    QCOMPARE(com3.received(), std::string());
    QCOMPARE(pause.count, 0);
    QVERIFY(!w.bar()->isVisibleTo(&w.form));
    QVERIFY(!w.form.transponders().controlsDisabled());
    QCOMPARE(w.form.comPort().isOpen(), portOpen);
    QVERIFY(w.button("btnSend")->isEnabled());

    // The cause goes away: the value is typed again, the other program lets the file go, or
    // the row that it changed has been read again (the typed change to it is gone).
    auto expected = transpondersOf(db);
    if (refusal == Refusal::OutOfBounds) {
        QCOMPARE(grid->activeEditor(), QApplication::focusWidget());
        for (const QChar c : QStringLiteral("12345"))
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
        expected[0].frequency = 12345;
    }
    if (refusal == Refusal::Locked) {
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        expected[0].name = typed;
    }
    if (refusal == Refusal::ChangedElsewhere)
        QCOMPARE(expected[0].frequency, qint64(11111));
    w.dialogs.clear();
    w.send();
    QCOMPARE(w.errors(), QStringList());
    QTRY_COMPARE(com3.blocksReceived(), 1 + 2 + 3);
    const QString difference = checkStream(com3.received(), satellitesOf(db), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(w.form.comPort().isOpen());
    QCOMPARE(w.form.transponders().state(), data::DatasetState::Browse);
}

// A port that another program holds, as a terminal program holds it (open, nothing more) or
// as minicom does (also by a lock file): "Baglan" is refused with EBUSY; once the program has
// ended, "Gönder" opens the port and sends everything. A lock file that the program left
// behind is stale by then: it gives way to the window's own.
void TestUpload::portHeldByAnotherProgram_data() {
    QTest::addColumn<bool>("openDevice");
    QTest::addColumn<bool>("lockFile");
    QTest::newRow("device open") << true << false;
    QTest::newRow("lock file") << false << true;
    QTest::newRow("both") << true << true;
}

void TestUpload::portHeldByAnotherProgram() {
    QFETCH(bool, openDevice);
    QFETCH(bool, lockFile);
    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    Device com3;
    Window w({{"COM3", &com3}});
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    const std::string lock =
        w.form.comPort().holderPlaces().lockDir + "/" + serial::lockFileName(com3.path());

    auto other = std::make_unique<testsupport::OtherProgram>(openDevice ? com3.path() : "");
    if (lockFile) {
        std::FILE* f = std::fopen(lock.c_str(), "w");
        QVERIFY(f);
        std::fputs(serial::lockFileText(other->pid()).c_str(), f);
        std::fclose(f);
    }
    w.connectTo("COM3");
    QCOMPARE(w.errors(), QStringList(kUnableToOpen.arg(EBUSY)));
    QVERIFY(!w.form.comPort().isOpen());
    QVERIFY(w.button("btnSend")->isEnabled());
    QCOMPARE(serial::lockFilePid(lock).value_or(0), lockFile ? other->pid() : 0);

    other.reset();
    w.dialogs.clear();
    w.send();
    QCOMPARE(w.errors(), QStringList());
    QVERIFY(w.form.comPort().isOpen());
    QCOMPARE(serial::lockFilePid(lock).value_or(0), ::getpid());
    const QString difference = checkStream(com3.received(), satellitesOf(db), transpondersOf(db));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    w.form.shutdown();
    QVERIFY(!QFile::exists(QString::fromStdString(lock)));
}

void TestUpload::connectRules() {
    TestDatabase db(TestDatabase::SchemaOnly);
    Device com3;
    Device com4;
    Window w({{"COM3", &com3}, {"COM4", &com4}});
    QPushButton* send = w.button("btnSend");
    serial::SerialPort& port = w.form.comPort();
    QVERIFY(!send->isEnabled());
    QCOMPARE(port.portName(), std::string("COM3"));
    QVERIFY(!port.isOpen());

    // The first connect, to a port that is not there: "Gönder" is enabled all the same.
    QCOMPARE(w.ports()->currentText(), QStringLiteral("COM1"));
    w.connectTo("COM1");
    QCOMPARE(w.errors(), QStringList(kUnableToOpen.arg(ENOENT)));
    QVERIFY(send->isEnabled());
    QVERIFY(!port.isOpen());
    QCOMPARE(port.portName(), std::string("COM1"));

    w.dialogs.clear();
    w.connectTo("COM3");
    QCOMPARE(w.errors(), QStringList());
    QVERIFY(port.isOpen());
    QCOMPARE(com3.speed(), speed_t(B9600));
    QVERIFY(!canOpen(com3.path()));

    // The same name again: the open port is neither closed nor set up again.
    com3.setSpeed(B115200);
    w.connectTo("COM3");
    QCOMPARE(w.errors(), QStringList());
    QVERIFY(port.isOpen());
    QCOMPARE(com3.speed(), speed_t(B115200));

    // Another name: the former port is let go, the new one opened.
    w.connectTo("COM4");
    QCOMPARE(w.errors(), QStringList());
    QVERIFY(port.isOpen());
    QCOMPARE(com4.speed(), speed_t(B9600));
    QVERIFY(canOpen(com3.path()));
    QVERIFY(!canOpen(com4.path()));

    // Another name that opens nothing: no port is open, the new name is kept, and "Gönder"
    // tries it again.
    w.connectTo("COM5");
    QCOMPARE(w.errors(), QStringList(kUnableToOpen.arg(ENOENT)));
    QVERIFY(!port.isOpen());
    QCOMPARE(port.portName(), std::string("COM5"));
    QVERIFY(canOpen(com4.path()));
    w.dialogs.clear();
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    w.send();
    QCOMPARE(w.errors(), QStringList(kUnableToOpen.arg(ENOENT)));
    QCOMPARE(pause.count, 0);
    QVERIFY(send->isEnabled());
}

void TestUpload::noInputDuringTheUpload() {
    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    Device com3;
    Device com4;
    Window w({{"COM3", &com3}, {"COM4", &com4}});
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.connectTo("COM3");
    QCOMPARE(w.errors(), QStringList());

    // Counts what is painted of the progress bar.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } painted;
    w.bar()->installEventFilter(&painted);

    WatchedPause pause(100ms);
    w.form.setBlockPause(&pause);
    int paintsBefore = 0;
    bool closedDuringUpload = true;
    pause.before = [&](int n) {
        // In this order: a key for the port list, posted as a window system delivers it (and
        // so taken from the queue during this pause) ...
        if (n == 2) {
            QCoreApplication::postEvent(w.ports(),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, {}));
            QCoreApplication::postEvent(w.ports(),
                                        new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, {}));
        }
        // ... then a click on "Baglan" through the window, a click on "Gönder" straight at the
        // button, and a close request.
        if (n == 3) {
            QPushButton* connect = w.button("btnConnect");
            QTest::mouseClick(w.form.windowHandle(), Qt::LeftButton, {},
                              connect->mapTo(&w.form, connect->rect().center()));
            QTest::mouseClick(w.button("btnSend"), Qt::LeftButton);
            closedDuringUpload = w.form.close();
            paintsBefore = painted.paints;
            w.bar()->update();
        }
        if (n > 2 && n <= 1 + 2 + 3) {
            QCOMPARE(w.ports()->currentText(), QStringLiteral("COM3"));
            QCOMPARE(w.form.comPort().portName(), std::string("COM3"));
            QVERIFY(w.dialogs.questions().isEmpty());
            QVERIFY(w.form.isVisible());
            QCOMPARE(pause.depth, 1);
        }
        if (n == 4)
            QVERIFY2(painted.paints > paintsBefore, "the window paints during the pause");
    };

    w.send();
    QVERIFY(!closedDuringUpload);
    QCOMPARE(pause.count, 1 + 2 + 3);
    QCOMPARE(com3.blocksReceived(), 1 + 2 + 3);
    QCOMPARE(com4.blocksReceived(), 0);

    // Afterwards, in their order: the key moves the list to "COM4", "Baglan" moves the link
    // there, "Gönder" sends again (to COM4), and the close request asks its question.
    QTRY_VERIFY_WITH_TIMEOUT(!w.dialogs.questions().isEmpty(), 5000);
    QCOMPARE(w.ports()->currentText(), QStringLiteral("COM4"));
    QCOMPARE(w.form.comPort().portName(), std::string("COM4"));
    QCOMPARE(com4.blocksReceived(), 1 + 2 + 3);
    QCOMPARE(com3.blocksReceived(), 1 + 2 + 3);
    QCOMPARE(pause.count, 2 * (1 + 2 + 3));
    QCOMPARE(pause.maxDepth, 1);
    QCOMPARE(w.dialogs.questions().size(), 1);
    QVERIFY(w.form.isVisible()); // the scripted answer is No
    QCOMPARE(w.errors(), QStringList());
}

void TestUpload::inputHeldByAFailedUploadIsDroppedBehindItsReport() {
    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    Device com3;
    Window w({{"COM3", &com3}});
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.connectTo("COM3");

    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    pause.before = [&](int n) {
        if (n == 2) {
            QTest::mouseClick(w.button("btnSend"), Qt::LeftButton);
            com3.unplug();
        }
    };
    // The report is a modal box: what was held for the window behind it is not for it.
    int uploadsWhileReportShown = -1;
    w.dialogs.onShown = [&](const ScriptedDialogs::Shown&) {
        QDialog box(&w.form);
        box.setModal(true);
        QTimer::singleShot(100, &box, &QDialog::accept);
        box.exec();
        uploadsWhileReportShown = pause.count;
    };

    w.send();
    QCOMPARE(w.errors(), QStringList(kWriteFailed.arg(EIO)));
    QCOMPARE(uploadsWhileReportShown, 2);
    QTest::qWait(50);
    QCOMPARE(pause.count, 2);
    QCOMPARE(w.errors().size(), 1);
}

void TestUpload::pauseIsNeverShort() {
    for (const auto interval : {1ms, 7ms, 30ms}) {
        app::EventLoopPause pause(interval);
        for (int i = 0; i < 10; ++i) {
            const auto start = Clock::now();
            pause.pause();
            QVERIFY(Clock::now() - start >= interval);
        }
    }
}

void TestUpload::shutdownClosesThePort() {
    TestDatabase db(TestDatabase::SchemaOnly);
    Device com3;
    Window w({{"COM3", &com3}});
    w.connectTo("COM3");
    QVERIFY(!canOpen(com3.path()));
    w.form.shutdown();
    QVERIFY(!w.form.comPort().isOpen());
    QVERIFY(!w.form.connection().connected());
    QVERIFY(canOpen(com3.path()));
}

// A USB adapter pulled out mid-upload and plugged back in under the same name: the next
// "Gönder" opens the new device and sends the whole list, and so does "Baglan" then "Gönder".
void TestUpload::adapterPulledOutAndPluggedBackIn() {
    TestDatabase db(TestDatabase::SchemaOnly);
    fillSmall(db);
    const auto satellites = satellitesOf(db);
    const auto transponders = transpondersOf(db);
    auto first = std::make_unique<Device>();
    Window w({{"COM3", first.get()}});
    WatchedPause pause(5ms);
    w.form.setBlockPause(&pause);
    w.connectTo("COM3");
    QVERIFY(w.form.comPort().isOpen());

    for (const bool connectFirst : {false, true}) {
        const QString round = connectFirst ? QStringLiteral("Baglan") : QStringLiteral("Gönder");
        const int sentBefore = first->blocksReceived();
        pause.count = 0;
        pause.before = [&](int n) {
            if (n == 1 + 2 + 1)
                first->unplug();
        };
        w.send();
        QCOMPARE(w.errors(), QStringList(kWriteFailed.arg(EIO)));
        QVERIFY2(!w.form.comPort().isOpen(), qPrintable(round));
        QCOMPARE(first->blocksReceived() - sentBefore, 1 + 2 + 1);

        auto replugged = std::make_unique<Device>();
        w.devices["COM3"] = replugged.get();
        pause.before = nullptr;
        w.dialogs.clear();
        if (connectFirst) {
            w.connectTo("COM3");
            QCOMPARE(w.errors(), QStringList());
            QVERIFY2(w.form.comPort().isOpen(), qPrintable(round));
        }
        w.send();
        QCOMPARE(w.errors(), QStringList());
        const QString difference = checkStream(replugged->received(), satellites, transponders);
        QVERIFY2(difference.isEmpty(), qPrintable(round + QStringLiteral(": ") + difference));
        QVERIFY(w.form.comPort().isOpen());
        QVERIFY(!canOpen(replugged->path()));
        first = std::move(replugged);
    }
}

// The program's own application object, so that a handler's failure is reported as it is in
// the running program.
int main(int argc, char** argv) {
    app::Application application(argc, argv);
    TestUpload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_upload.moc"
