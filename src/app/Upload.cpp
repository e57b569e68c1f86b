#include "app/Upload.h"

#include "serial/SerialError.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <cerrno>
#include <thread>

namespace app {

std::string QueryRows::text(std::string_view field) const {
    return query_.fieldByName(field).asText8();
}

std::int32_t QueryRows::integer(std::string_view field) const {
    return query_.fieldByName(field).asInteger();
}

void PortSink::write(const stream::Block& block) {
    const int taken = port_.write(block.data(), static_cast<int>(block.size()));
    if (taken < static_cast<int>(block.size()))
        throw serial::SerialError::make(serial::messages::kWriteFile, ETIMEDOUT);
}

void EventLoopPause::pause() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + interval_;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        // A coarse timer may fire up to 5 % early; the device counts on the full interval.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(left);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (timer.isActive()) {
            // Something told every event loop to end (the application is quitting): a nested
            // loop would return at once from now on, so wait without one.
            std::this_thread::sleep_until(deadline);
            return;
        }
    }
}

} // namespace app
