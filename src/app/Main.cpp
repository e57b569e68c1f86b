#include "app/Main.h"

#include "app/DataGrid.h"
#include "app/Dialogs.h"
#include "app/DisplaySuspended.h"
#include "app/ExceptionReport.h"
#include "app/InputHold.h"
#include "app/SatEdit.h"
#include "app/TransponderGrid.h"

#include "data/Tables.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

constexpr int kClientWidth = 379;
constexpr int kClientHeight = 525;

// The tick of "Kaydet": green with a lime highlight along its upper-left edges and a navy
// shadow along its lower-right edges, on a transparent 18 x 18 ground.
QIcon saveGlyph() {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPolygon tick({QPoint(3, 9), QPoint(7, 13), QPoint(15, 4)});
    auto stroke = [&](const QColor& colour, int dx, int dy, int width) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawPolyline(tick.translated(dx, dy));
    };
    stroke(QColor(0, 0, 128), 1, 1, 3);   // shadow
    stroke(QColor(0, 255, 0), -1, -1, 3); // highlight
    stroke(QColor(0, 128, 0), 0, 0, 3);   // the tick
    p.end();
    return QIcon(pixmap);
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    // Enter on a focused button presses it, as Space does; no button is the window's default.
    button->setAutoDefault(true);
    return button;
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), Transponders(Connection, "Transponders", data::kTransponderSql),
      Satalites(Connection, "Satalites", data::kSatelliteSql) {
    setObjectName(QStringLiteral("Form1"));
    ComPort1.setPortName("COM3"); // closed: only the name is stored
    buildDatabase();
    buildWindow();
    try {
        FormCreate();
    } catch (...) {
        // Reported while the window is still hidden; the window opens all the same.
        reportException(std::current_exception());
    }
}

TForm1::~TForm1() {
    try {
        shutdown();
    } catch (...) {
        // shutdown() runs explicitly at exit, where its failure is reported; here it is too late.
    }
    // The grid goes with the widgets, after the queries it shows.
    if (cxGrid1)
        cxGrid1->unbind();
}

void TForm1::buildDatabase() {
    Connection.beforeConnect = [this] { ConnectionBeforeConnect(); };

    data::declareTransponderFields(Transponders, Satalites);
    Transponders.afterOpen = [this](data::Query&) { TranspondersAfterOpen(); };

    data::declareSatelliteFields(Satalites);
}

void TForm1::buildWindow() {
    setWindowTitle(QStringLiteral("Valdorune Loader"));
    QFont windowFont(QStringLiteral("Verdana"));
    windowFont.setPixelSize(11);
    const QFont systemFont = font();

    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
    menuBar()->setFont(systemFont);
    File1 = menuBar()->addMenu(QStringLiteral("&Dosya"));
    File1->setObjectName(QStringLiteral("File1"));
    EditSatNames1 = File1->addAction(QStringLiteral("&Uydu Isimlerini Düzenle"));
    EditSatNames1->setObjectName(QStringLiteral("EditSatNames1"));
    connect(EditSatNames1, &QAction::triggered, this,
            [this] { runHandler([this] { EditSatNames1Click(); }); });

    auto* client = new QWidget(this);
    client->setFont(windowFont);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The panel's controls stand at fixed places and keep them when the window is resized.
    Panel1 = new QWidget(client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(33);
    cmbComports = new QComboBox(Panel1);
    cmbComports->setObjectName(QStringLiteral("cmbComports"));
    for (int i = 1; i <= 12; ++i)
        cmbComports->addItem(QStringLiteral("COM%1").arg(i));
    cmbComports->setCurrentIndex(0);
    // The list drops down below the box, 8 entries at a time (the Fusion style would otherwise
    // pop all of them up over it and ignore the limit).
    cmbComports->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    cmbComports->setMaxVisibleItems(8);
    cmbComports->setGeometry(4, 8, 93, cmbComports->sizeHint().height());
    btnConnect = makeButton(Panel1, "btnConnect", QStringLiteral("Baglan"), QRect(100, 4, 61, 25));
    btnSave = makeButton(Panel1, "btnSave", QStringLiteral("Kaydet"), QRect(168, 4, 75, 25));
    btnSave->setIcon(saveGlyph());
    btnSave->setIconSize(QSize(18, 18));
    btnSend = makeButton(Panel1, "btnSend", QStringLiteral("Gönder"), QRect(280, 4, 83, 25));
    btnSend->setEnabled(false);
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { runHandler([this] { btnConnectClick(); }); });
    connect(btnSend, &QPushButton::clicked, this,
            [this] { runHandler([this] { btnSendClick(); }); });
    connect(btnSave, &QPushButton::clicked, this,
            [this] { runHandler([this] { btnSaveClick(); }); });
    layout->addWidget(Panel1);

    cxGrid1 = new DataGrid(client);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    setupTransponderGrid(*cxGrid1, Transponders, Satalites);
    layout->addWidget(cxGrid1, 1);

    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedHeight(17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ProgressBar1->hide();
    layout->addWidget(ProgressBar1);

    setCentralWidget(client);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(true);
    StatusBar1->setFont(systemFont);
    setStatusBar(StatusBar1);

    // Keyboard order: grid, port, "Baglan", "Gönder", "Kaydet", and round to the grid.
    setTabOrder(cxGrid1, cmbComports);
    setTabOrder(cmbComports, btnConnect);
    setTabOrder(btnConnect, btnSend);
    setTabOrder(btnSend, btnSave);
    cxGrid1->setFocus();

    resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    move(512, 103);
}

void TForm1::ConnectionBeforeConnect() {
    Connection.setConnectionString(kConnectionString);
}

void TForm1::FormCreate() {
    Connection.open();
    Satalites.open();
    Transponders.open();
}

void TForm1::TranspondersAfterOpen() {
    Connection.beginTrans();
}

bool TForm1::rowHasTypedChange() {
    switch (Transponders.state()) {
    case data::DatasetState::Edit:
        return Transponders.modified();
    case data::DatasetState::Insert:
        // A new row carries its group's SatID from the start; only what the user typed counts.
        for (const char* field : {"Name", "Frequency", "Polarisation", "Symbolrate"})
            if (!Transponders.fieldByName(field).isNull())
                return true;
        return false;
    default:
        return false;
    }
}

void TForm1::postTypedRow() {
    if (rowHasTypedChange())
        Transponders.post();
}

void TForm1::btnSaveClick() {
    // What is still in a cell editor belongs to the row; a value the column refuses stops here.
    if (!cxGrid1->finishEditing())
        return;
    postTypedRow();
    Connection.commitTrans();
    Connection.beginTrans();
}

void TForm1::FormClose(bool& allowClose) {
    if (!Connection.inTransaction())
        return;
    const Answer answer = Dialogs::current().askYesNo(
        QStringLiteral("UYARI"),
        QStringLiteral("Değişiklikleri kaydetmeden kapatmak istediğinizden emin misiniz ?"),
        Answer::Yes);
    if (answer != Answer::Yes)
        allowClose = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (sessionEnd_.ending()) {
        event->accept();
        return;
    }
    bool allowClose = true;
    FormClose(allowClose);
    if (allowClose)
        event->accept();
    else
        event->ignore();
}

void TForm1::shutdown() {
    ComPort1.close();
    Connection.close();
}

void TForm1::btnConnectClick() {
    // First, so that "Gönder" can try the port again when this open fails.
    btnSend->setEnabled(true);
    ComPort1.setPortName(cmbComports->currentText().toStdString());
    ComPort1.open();
    btnSend->setEnabled(true);
}

void TForm1::btnSendClick() {
    // The row being edited goes to the query first, as "Kaydet" does: a value the column
    // refuses, or a post that the file refuses (locked by another program, a row another
    // program changed), ends the click here, before the bar shows or the port is touched, so
    // that the device never gets part of a stream. The move to the first transponder then has
    // nothing left to post.
    if (!cxGrid1->finishEditing())
        return;
    if (Transponders.modified())
        Transponders.post();

    // The window handles no input until the upload has ended, but keeps painting.
    const InputHold hold;

    ProgressBar1->setVisible(true);
    ProgressBar1->setMaximum(Transponders.recordCount());

    // Whatever fails from here on, the grid follows the query again before the message is shown.
    DisplaySuspended display(Transponders);

    ComPort1.open();
    QueryRows satellites(Satalites);
    QueryRows transponders(Transponders);
    PortSink sink(ComPort1);
    stream::writeUploadStream(satellites, transponders, sink, *pause_,
                              [this](int position) { ProgressBar1->setValue(position); });

    Transponders.first();
    display.resume();
    ProgressBar1->setVisible(false);
}

void TForm1::EditSatNames1Click() {
    // The reload below throws away unsaved transponder changes: ask first when there are any.
    if (!cxGrid1->finishEditing())
        return;
    if (Connection.hasUncommittedChanges() || rowHasTypedChange()) {
        const Answer answer = Dialogs::current().askYesNo(
            QStringLiteral("UYARI"),
            QStringLiteral("Kaydedilmemiş değişiklikler kaybolacak. Devam etmek istiyor musunuz ?"),
            Answer::No); // Enter keeps the changes
        if (answer != Answer::Yes)
            return;
    }

    {
        auto dialog = std::make_unique<TFSatEdit>(this);
        FSatEdit = dialog.get();
        dialog->exec();
    }

    // Read both tables again: closing rolls the edit transaction back, opening the transponders
    // opens the satellites through the lookup and begins a new transaction.
    Connection.close();
    Connection.open();
    Transponders.close();
    Transponders.open();
    cxGrid1->repaint();
}

} // namespace app
