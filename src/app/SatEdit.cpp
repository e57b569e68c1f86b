#include "app/SatEdit.h"

#include "app/DataGrid.h"
#include "app/ExceptionReport.h"
#include "app/Main.h"
#include "app/OuterSize.h"

#include "data/Tables.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QPointer<TFSatEdit> FSatEdit;

TFSatEdit::TFSatEdit(QWidget* owner)
    : QDialog(owner), Satalites(Connection, "Satalites", data::kSatelliteSql) {
    setObjectName(QStringLiteral("FSatEdit"));
    setWindowTitle(QStringLiteral("Uydu Listesini Düzenle"));
    QFont dialogFont(QStringLiteral("MS Sans Serif"));
    dialogFont.setPixelSize(11);
    setFont(dialogFont);
    setSizeGripEnabled(false);
    // A dialog window of its owner (it goes with it when the owner is minimised), sizeable, with
    // a system menu and minimise and maximise boxes.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);

    Connection.beforeConnect = [this] { ConnectionBeforeConnect(); };
    data::declareSatelliteFields(Satalites);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    // "&&" shows one ampersand and gives the button no access key.
    BitBtn1 = new QPushButton(QStringLiteral("Save && Close"), Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(4, 8, 75, 25);
    // Neither the default nor the cancel button: Enter and Escape elsewhere never press it.
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this,
            [this] { runHandler([this] { BitBtn1Click(); }); });

    cxGrid1 = new DataGrid(this);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    GridLayout grid;
    grid.columns.push_back({"ID", {}, 0, /*visible=*/false, /*readOnly=*/true, {}});
    // No caption: the header shows the field's name; the editor takes the field's 16 characters.
    grid.columns.push_back({"Name", {}, 200, true, false, ColumnEditor::text(16)});
    cxGrid1->bind(&Satalites, std::move(grid));

    layout->addWidget(Panel1);
    layout->addWidget(cxGrid1, 1);
    setTabOrder(cxGrid1, BitBtn1);
    // The grid is first in the keyboard order: it has the focus when the dialog opens.
    cxGrid1->setFocus();

    // Outer size 344 x 412, frame included, at 874, 127.
    new OuterSize(*this, QSize(344, 412), owner);
    move(874, 127);

    try {
        FormCreate();
    } catch (...) {
        reportException(std::current_exception());
    }
}

TFSatEdit::~TFSatEdit() {
    // The grid goes after the query it shows (it is a child widget): let it go first.
    cxGrid1->unbind();
}

void TFSatEdit::ConnectionBeforeConnect() {
    Connection.setConnectionString(kConnectionString);
}

void TFSatEdit::FormCreate() {
    Connection.open();
    Satalites.open();
}

void TFSatEdit::FormClose() {
    // A row being edited is stored, and so is a row being added that holds a typed name, as
    // "Kaydet" does in the main window; a new row with nothing typed goes with the query.
    switch (Satalites.state()) {
    case data::DatasetState::Edit:
        Satalites.post();
        break;
    case data::DatasetState::Insert:
        if (!Satalites.fieldByName("Name").isNull())
            Satalites.post();
        break;
    default:
        break;
    }
}

void TFSatEdit::BitBtn1Click() {
    close();
}

void TFSatEdit::closeEvent(QCloseEvent* event) {
    if (sessionEnd_.ending()) {
        setResult(QDialog::Rejected);
        event->accept();
        return;
    }
    // A name still in the cell editor belongs to the row (a refused value keeps the editor open).
    if (!cxGrid1->finishEditing()) {
        event->ignore();
        return;
    }
    try {
        FormClose();
    } catch (...) {
        // A refused post keeps the dialog open with the row as it was.
        event->ignore();
        reportException(std::current_exception());
        return;
    }
    setResult(QDialog::Rejected);
    event->accept();
}

void TFSatEdit::keyPressEvent(QKeyEvent* event) {
    // Escape belongs to the grid (it cancels a row's changes); it never closes the dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Enter on the focused button presses it, as Space does (it is not the default button, so
    // the dialog would otherwise let Enter go by).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        focusWidget() == BitBtn1) {
        event->accept();
        BitBtn1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace app
