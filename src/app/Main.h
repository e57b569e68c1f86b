#pragma once

#include "app/Application.h"
#include "app/Upload.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "serial/SerialPort.h"

#include <QMainWindow>

class QAction;
class QComboBox;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

namespace app {

class DataGrid;

// The connection string of both windows' connections.
inline constexpr const char* kConnectionString =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=Valdorune.mdb;Persist Security Info=False";

// The main window: the transponder list, its edit transaction and the serial upload.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window with its components, then runs FormCreate; a failure there is reported
    // and the window is built all the same.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // What the exit does, in its order: the port is closed before the database connection,
    // whose close rolls back the open transaction. May throw (the last-resort report shows it).
    void shutdown();

    data::Connection& connection() { return Connection; }
    data::Query& transponders() { return Transponders; }
    data::Query& satalites() { return Satalites; }

    // The serial link, and for tests the device behind a port name and the wait after each block
    // of an upload (nullptr: the window's own 100 ms).
    serial::SerialPort& comPort() { return ComPort1; }
    void setPortResolver(serial::SerialPort::Resolver resolver) {
        portResolver_ = std::move(resolver);
    }
    void setBlockPause(stream::BlockPause* pause) { pause_ = pause ? pause : &blockPause_; }

    // Handlers.
    void ConnectionBeforeConnect();
    void FormCreate();
    void btnConnectClick();
    void btnSendClick();
    void EditSatNames1Click();
    void TranspondersAfterOpen();
    void btnSaveClick();
    // Sets `allowClose` to false to keep the window open.
    void FormClose(bool& allowClose);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void buildDatabase();
    // Whether the row the grid is editing holds a change the user typed.
    bool rowHasTypedChange();
    // Posts that row when it does.
    void postTypedRow();

    // Database components.
    data::Connection Connection;
    data::Query Transponders;
    data::Query Satalites;

    // The serial link; port name "COM3" until the first connect.
    serial::SerialPort::Resolver portResolver_ = serial::SerialPort::defaultResolver;
    serial::SerialPort ComPort1{
        [this](const std::string& portName) { return portResolver_(portName); }};
    EventLoopPause blockPause_;
    stream::BlockPause* pause_ = &blockPause_;

    // Controls (owned by the window through Qt's parent tree).
    QWidget* Panel1 = nullptr;
    QComboBox* cmbComports = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnSave = nullptr;
    DataGrid* cxGrid1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* EditSatNames1 = nullptr;

    // At log-off or system shutdown the window closes without its question.
    SessionEndWatch sessionEnd_;
};

} // namespace app
