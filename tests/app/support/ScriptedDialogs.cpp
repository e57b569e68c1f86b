/*
 * Records every question and error in shown and answers questions from a queue, without showing
 * any window. Construction installs it as the program's dialogs object and destruction installs
 * null. If two instances overlap, the first one destroyed therefore also removes the second.
 */
#include "support/ScriptedDialogs.h"

ScriptedDialogs::ScriptedDialogs() {
    app::Dialogs::install(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    app::Dialogs::install(nullptr);
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::errors() const {
    QList<Shown> out;
    for (const Shown& s : shown)
        if (s.kind == Shown::Error)
            out.append(s);
    return out;
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::questions() const {
    QList<Shown> out;
    for (const Shown& s : shown)
        if (s.kind != Shown::Error)
            out.append(s);
    return out;
}

app::Answer ScriptedDialogs::next(app::Answer fallback) {
    // An empty queue gives the question's own fallback: No for Yes/No and Cancel for OK/Cancel.
    if (answers.empty())
        return fallback;
    const app::Answer a = answers.front();
    answers.pop_front();
    return a;
}

app::Answer ScriptedDialogs::askYesNo(const QString& caption, const QString& text,
                                      app::Answer defaultAnswer) {
    shown.append({Shown::YesNo, caption, text, defaultAnswer});
    // onShown sees the box before the answer is taken, so it can still queue one.
    if (onShown)
        onShown(shown.back());
    return next(app::Answer::No);
}

app::Answer ScriptedDialogs::askOkCancel(const QString& caption, const QString& text) {
    shown.append({Shown::OkCancel, caption, text});
    if (onShown)
        onShown(shown.back());
    return next(app::Answer::Cancel);
}

// An error takes no answer from the queue.
void ScriptedDialogs::showError(const QString& caption, const QString& text) {
    shown.append({Shown::Error, caption, text});
    if (onShown)
        onShown(shown.back());
}
