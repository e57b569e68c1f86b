#pragma once

#include <QString>

class QWidget;

namespace app {

enum class Answer { Yes, No, Ok, Cancel };

// Every message box of the program goes through here, so that tests can answer the questions
// and read the reports (they install a scripted implementation).
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A question with Yes and No, no icon, no owner window; `defaultAnswer` (Yes or No) is what
    // Enter gives.
    virtual Answer askYesNo(const QString& caption, const QString& text, Answer defaultAnswer) = 0;
    // A question with OK and Cancel and the question icon (the grids' delete question).
    virtual Answer askOkCancel(const QString& caption, const QString& text) = 0;
    // The exception report: OK and the stop icon, modal to the whole program.
    virtual void showError(const QString& caption, const QString& text) = 0;

    // The dialogs in force: the Qt message boxes unless a test installed others.
    static Dialogs& current();
    // Installs `dialogs` (not owned; nullptr goes back to the Qt message boxes).
    static void install(Dialogs* dialogs);
};

// How wide a window must be for a title bar to show `caption` whole, beside the window's icon and
// its buttons.
int captionWidth(const QString& caption);

} // namespace app
