#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>

#include <optional>

class QWidget;

namespace app {

// Gives a window an outer size (frame and title bar included) measured from the frame that the
// window system really draws. That frame is known only once the window is shown, and a window
// manager may put it on a little later, so the size is fitted again whenever the frame changes
// while the window is in its normal state. Until then the frame of `like` (another window of the
// program, under the same window manager) is the best guess. The user's own resizing is left
// alone.
class OuterSize final : public QObject {
public:
    OuterSize(QWidget& window, QSize outer, const QWidget* like = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    QSize outer_;
    QMargins expected_;                // the frame of the other window
    std::optional<QMargins> fittedTo_; // the frame the size was last fitted to
};

// The frame around a window's client area as the window system has it now (none before the
// window is shown, or without a window manager).
QMargins frameOf(const QWidget& window);

} // namespace app
