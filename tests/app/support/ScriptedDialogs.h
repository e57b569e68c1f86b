#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>

// Answers the program's questions from a script and records every box, instead of showing it.
// Installs itself for its lifetime.
class ScriptedDialogs final : public app::Dialogs {
public:
    struct Shown {
        enum Kind { YesNo, OkCancel, Error } kind;
        QString caption;
        QString text;
        app::Answer defaultAnswer = app::Answer::Ok; // of a Yes/No question: what Enter gives
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers for the next questions, in order. A question with no answer queued is answered
    // No / Cancel (and recorded), so a test never hangs on a box.
    void answer(app::Answer a) { answers.push_back(a); }

    // Runs when any box is shown (after it is recorded), e.g. to look at the windows meanwhile.
    std::function<void(const Shown&)> onShown;

    QList<Shown> shown;
    QList<Shown> errors() const;
    QList<Shown> questions() const;
    void clear() { shown.clear(); }

    app::Answer askYesNo(const QString& caption, const QString& text,
                         app::Answer defaultAnswer) override;
    app::Answer askOkCancel(const QString& caption, const QString& text) override;
    void showError(const QString& caption, const QString& text) override;

private:
    app::Answer next(app::Answer fallback);
    std::deque<app::Answer> answers;
};
