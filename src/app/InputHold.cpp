#include "app/InputHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

namespace app {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

QWindow* windowOf(QObject* receiver) {
    if (auto* window = qobject_cast<QWindow*>(receiver))
        return window;
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window()->windowHandle();
    return nullptr;
}

bool blockedByModal(QObject* receiver) {
    QWindow* modal = QGuiApplication::modalWindow();
    return modal && windowOf(receiver) != modal;
}

} // namespace

InputHold::InputHold() {
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (held_.empty())
        return;
    // Handed on from the event loop, not from here: the failure of the command that held them
    // is reported first, and a held click may start the command again.
    auto pending = std::make_shared<std::vector<Held>>(std::move(held_));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pending] {
            for (Held& h : *pending) {
                if (h.receiver && !blockedByModal(h.receiver)) {
                    const std::unique_ptr<QEvent> event = h.make();
                    QCoreApplication::sendEvent(h.receiver, event.get());
                }
            }
        },
        Qt::QueuedConnection);
}

bool InputHold::holds(const QObject* receiver, const QEvent* event) {
    // A close request from the window system (or a window's close()) reaches the platform
    // window first; a widget's own close event comes after that, or from code, and is let be.
    if (event->type() == QEvent::Close)
        return qobject_cast<const QWindow*>(receiver) != nullptr;
    return isUserInput(event->type());
}

// The event as it will be sent again. A pointer event's points are shared with its device,
// which moves them with every later event: mouse and wheel events are made anew from their
// values when they are sent; touch, pen and gesture input (which this program does not use)
// is not kept.
std::function<std::unique_ptr<QEvent>()> InputHold::remake(const QEvent* event) {
    if (const auto* m = dynamic_cast<const QMouseEvent*>(event)) {
        return [type = m->type(), local = m->position(), scene = m->scenePosition(),
                global = m->globalPosition(), button = m->button(), buttons = m->buttons(),
                modifiers = m->modifiers(), device = QPointer(m->pointingDevice())] {
            return std::make_unique<QMouseEvent>(
                type, local, scene, global, button, buttons, modifiers,
                device ? device.get() : QPointingDevice::primaryPointingDevice());
        };
    }
    if (const auto* w = dynamic_cast<const QWheelEvent*>(event)) {
        return [local = w->position(), global = w->globalPosition(), pixels = w->pixelDelta(),
                angle = w->angleDelta(), buttons = w->buttons(), modifiers = w->modifiers(),
                phase = w->phase(), inverted = w->inverted(), source = w->source(),
                device = QPointer(w->pointingDevice())] {
            return std::make_unique<QWheelEvent>(
                local, global, pixels, angle, buttons, modifiers, phase, inverted, source,
                device ? device.get() : QPointingDevice::primaryPointingDevice());
        };
    }
    if (dynamic_cast<const QPointerEvent*>(event))
        return {};
    std::shared_ptr<QEvent> copy(event->clone());
    return [copy] { return std::unique_ptr<QEvent>(copy->clone()); };
}

bool InputHold::eventFilter(QObject* receiver, QEvent* event) {
    if (!holds(receiver, event))
        return false;
    if (auto make = remake(event))
        held_.push_back({receiver, std::move(make)});
    // Not now: the window stays open.
    if (event->type() == QEvent::Close)
        event->ignore();
    return true;
}

} // namespace app
