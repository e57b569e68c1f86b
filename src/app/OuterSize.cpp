#include "app/OuterSize.h"

#include <QEvent>
#include <QWidget>

namespace app {

QMargins frameOf(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

OuterSize::OuterSize(QWidget& window, QSize outer, const QWidget* like)
    : QObject(&window), window_(window), outer_(outer),
      expected_(like && like->isVisible() ? frameOf(*like->window()) : QMargins()) {
    window_.resize(outer_.shrunkBy(expected_));
    window_.installEventFilter(this);
}

bool OuterSize::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowActivate:
    // A window manager's frame comes with no event of its own; by the first paint it is there.
    case QEvent::Paint: {
        if (!window_.isVisible() || window_.windowState() != Qt::WindowNoState)
            break;
        const QMargins frame = frameOf(window_);
        // No frame yet where the other window has one: the window manager has not put it on.
        if (frame.isNull() && !expected_.isNull() && !fittedTo_)
            break;
        if (fittedTo_ != frame) {
            fittedTo_ = frame;
            window_.resize(outer_.shrunkBy(frame));
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace app
