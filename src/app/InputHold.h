#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QEvent;

namespace app {

// Holds back user input that reaches the application by any other way than the window system's
// queue (posted or sent straight to an object) for as long as it lives, and hands it on, in its
// order, once the event loop runs again. Input for a window that a modal dialog blocks by then
// (the report of a failed upload) is dropped, as the window system would drop it.
class InputHold final : public QObject {
    Q_OBJECT
public:
    InputHold();
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override;

private:
    // Whether an event of this kind for this receiver is held back.
    static bool holds(const QObject* receiver, const QEvent* event);
    struct Held {
        QPointer<QObject> receiver;
        std::function<std::unique_ptr<QEvent>()> make;
    };
    static std::function<std::unique_ptr<QEvent>()> remake(const QEvent* event);
    std::vector<Held> held_;
};

} // namespace app
