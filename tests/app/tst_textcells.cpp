// What a text cell takes: no control character, however it comes (typed, pasted, from the
// context menu, dropped, from an input method), in the main window's Name column and in the
// satellite editor.

#include "app/DataGrid.h"
#include "app/Main.h"
#include "app/SatEdit.h"
#include "support/GridHarness.h"
#include "support/SatEditRun.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

namespace {

enum class Where { MainGrid, SatelliteEditor };
enum class How { Keys, OneKey, InputMethod, CtrlV, ShiftInsert, ContextMenu, Drop };
} // namespace
Q_DECLARE_METATYPE(Where)
Q_DECLARE_METATYPE(How)

namespace {

// Unicode's controls (C0, DEL, C1) and the line and paragraph separators.
bool isControl(QChar c) {
    return QChar::category(c.unicode()) == QChar::Other_Control ||
           c.unicode() == QChar::LineSeparator || c.unicode() == QChar::ParagraphSeparator;
}

void press(QWidget* to, int key, const QString& text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &up);
}

// Gives `text` to the open editor as the user would by `how`.
void give(QLineEdit* editor, How how, const QString& text) {
    switch (how) {
    case How::Keys:
        // One key a character; a control character comes as a key whose text it is.
        for (const QChar c : text)
            press(editor, isControl(c) ? int(Qt::Key_unknown) : int(c.toUpper().unicode()),
                  QString(c));
        return;
    case How::OneKey: {
        // A compose sequence or a keyboard layout may give one key several characters.
        press(editor, Qt::Key_unknown, text);
        return;
    }
    case How::InputMethod: {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(editor, &commit);
        return;
    }
    case How::CtrlV:
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        return;
    case How::ShiftInsert:
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(editor, Qt::Key_Insert, Qt::ShiftModifier);
        return;
    case How::ContextMenu: {
        QGuiApplication::clipboard()->setText(text);
        const QPoint at(4, 4);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor->mapToGlobal(at));
        QApplication::sendEvent(editor, &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // The menu's texts are translated: its paste entry is the one that says Ctrl+V.
        QAction* paste = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().endsWith(
                    QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)))
                paste = action;
        QVERIFY(paste);
        QVERIFY(paste->isEnabled());
        paste->trigger();
        menu->close();
        editor->setFocus();
        return;
    }
    case How::Drop: {
        // Entering first makes the editor the drop's target, as a drag over it does.
        QMimeData dragged;
        dragged.setText(text);
        QDragEnterEvent enter(QPoint(2, 4), Qt::CopyAction, &dragged, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(editor, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(2, 4), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor, &drop);
        QVERIFY(drop.isAccepted());
        return;
    }
    }
}

QString printable(const QString& text) {
    QString kept;
    for (const QChar c : text)
        if (!isControl(c))
            kept += c;
    return kept;
}

QLineEdit* openEmptiedEditor(app::DataGrid& grid, const QModelIndex& cell) {
    grid.setCurrentIndex(cell);
    QApplication::setActiveWindow(grid.window());
    if (!QTest::qWaitForWindowActive(grid.window()))
        return nullptr;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(grid.activeEditor());
    if (!editor)
        return nullptr;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    return editor;
}

QString satName(const TestDatabase& db, int id) {
    return db.scalar("select Name from Satalites where ID = " + std::to_string(id)).toString();
}

} // namespace

class TestTextCells : public QObject {
    Q_OBJECT

private slots:
    void noControlCharacters_data();
    void noControlCharacters();
    void storedControlCharactersOpenAsTheyAre();
};

void TestTextCells::noControlCharacters_data() {
    QTest::addColumn<Where>("where");
    QTest::addColumn<How>("how");
    QTest::addColumn<QString>("text");

    const struct {
        const char* name;
        How how;
    } hows[] = {
        {"keys", How::Keys},
        {"one key", How::OneKey},
        {"input method", How::InputMethod},
        {"Ctrl+V", How::CtrlV},
        {"Shift+Insert", How::ShiftInsert},
        {"context menu", How::ContextMenu},
        {"drop", How::Drop},
    };
    const struct {
        const char* name;
        QString text;
    } texts[] = {
        {"mixed", QStringLiteral("AB\nCD\tE\x1b"
                                 "F")},
        // Longer than either cell once the control characters are gone: they take no room.
        {"long", QStringLiteral("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x1f\x7f\r\n"
                                "TÜRKSAT 4A 42°E ÇIKIŞ")},
        // The C1 controls (the Windows code page's unassigned ones among them would reach the
        // device as raw bytes) and the separators that break the grid's line; their neighbours
        // (a no-break space, a hyphenation point, a direction mark) stay.
        {"beyond ASCII", QStringLiteral("A\u00A0B\u0085C\u2027D\u2028E\u2029\u202AF\u009FG\u0080"
                                        "\u0081\u008D\u008E\u008F\u0090\u009D\u009EH")},
    };
    for (const auto where : {Where::MainGrid, Where::SatelliteEditor}) {
        for (const auto& how : hows) {
            for (const auto& text : texts) {
                QTest::addRow("%s, %s, %s",
                              where == Where::MainGrid ? "main grid" : "satellite editor", how.name,
                              text.name)
                    << where << how.how << text.text;
            }
        }
    }
}

void TestTextCells::noControlCharacters() {
    QFETCH(Where, where);
    QFETCH(How, how);
    QFETCH(QString, text);

    if (where == Where::MainGrid) {
        GridHarness h;
        h.openTransponders();
        QLineEdit* editor = openEmptiedEditor(*h.grid, h.cell(0, "Name"));
        QVERIFY(editor);
        give(editor, how, text);
        const QString expected = printable(text).left(10);
        QCOMPARE(editor->text(), expected);
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(QString::fromStdString(h.transponders.valueAt(0, "Name").text()), expected);
        QVERIFY(h.dialogs.shown.isEmpty());
        return;
    }

    TestDatabase db;
    ScriptedDialogs dialogs;
    app::TForm1 form;
    const QString expected = printable(text).left(16);
    QVERIFY(useEditor(form, [&](app::TFSatEdit& d) {
        auto* grid = d.findChild<app::DataGrid*>("cxGrid1");
        QVERIFY(grid);
        QLineEdit* editor = openEmptiedEditor(*grid, grid->model()->index(0, 0));
        QVERIFY(editor);
        give(editor, how, text);
        QCOMPARE(editor->text(), expected);
        QTest::mouseClick(d.findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    }));
    QCOMPARE(satName(db, 1), expected);
    QVERIFY(dialogs.shown.isEmpty());
}

// A name that another program stored with control characters is neither cut nor cleaned: the
// editor opens it whole, leaving it changes nothing, and a typed character is added to it.
void TestTextCells::storedControlCharactersOpenAsTheyAre() {
    GridHarness h;
    h.db.exec("update Transponders set Name = 'A' || char(9) || 'B' || char(27) || char(133) "
              "|| char(8232) where SatID = 1 and ID = 1");
    h.openTransponders();
    const QString stored = QStringLiteral("A\tB\x1b\u0085\u2028");
    QCOMPARE(QString::fromStdString(h.transponders.valueAt(0, "Name").text()), stored);

    h.focusCell(h.cell(0, "Name"));
    h.key(Qt::Key_F2);
    QCOMPARE(h.editorText(), stored);
    h.key(Qt::Key_Return);
    QCOMPARE(h.transponders.state(), data::DatasetState::Browse);
    QVERIFY(!h.transponders.modified());

    h.key(Qt::Key_F2);
    h.key(Qt::Key_End);
    h.type(QStringLiteral("C"));
    h.key(Qt::Key_Return);
    QCOMPARE(QString::fromStdString(h.transponders.valueAt(0, "Name").text()), stored + "C");
}

KVQ_TEST_MAIN(TestTextCells)

#include "tst_textcells.moc"
