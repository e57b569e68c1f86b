#pragma once

#include "app/Application.h"
#include "data/Connection.h"
#include "data/Query.h"

#include <QDialog>
#include <QPointer>

class QPushButton;
class QWidget;

namespace app {

class DataGrid;

// The satellite name editor: a modal dialog over a connection and a satellite query of its own,
// with no transaction, so every change its grid posts is stored at once.
class TFSatEdit : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog, then runs FormCreate; a failure there is reported and the dialog is
    // built all the same (with its query closed).
    explicit TFSatEdit(QWidget* owner);
    ~TFSatEdit() override;

    data::Connection& connection() { return Connection; }
    data::Query& satalites() { return Satalites; }

    // Handlers.
    void BitBtn1Click();
    void FormClose();
    void FormCreate();
    void ConnectionBeforeConnect();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    data::Connection Connection;
    data::Query Satalites;

    QWidget* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    DataGrid* cxGrid1 = nullptr;

    // At log-off or system shutdown the dialog ends as if cancelled, without its close handler.
    SessionEndWatch sessionEnd_;
};

// The dialog while the menu command runs; it clears itself when the dialog goes.
extern QPointer<TFSatEdit> FSatEdit;

} // namespace app
