#pragma once

#include "PtyPair.h"
#include "serial/UniqueFd.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace testsupport {

// A device on a pseudo-terminal whose master side a thread reads as the bytes arrive, with the
// time of each arrival. It keeps the slave open too, to look at and stop the line.
class PtyDevice {
public:
    using Clock = std::chrono::steady_clock;
    struct Arrival {
        Clock::time_point at;
        std::string bytes;
    };

    PtyDevice(); // throws when no pseudo-terminal can be had
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    const std::string& path() const { return pty_.path; }
    int slave() const { return pty_.slave.get(); }

    std::vector<Arrival> arrivals() const;
    std::string received() const;
    int blocksReceived() const { return static_cast<int>(received().size() / 16); }

    // The device goes away: its end of the line is closed, and writes to the port fail. What
    // had arrived until then is kept.
    void unplug();

    // The speed the line is set to, as the device sees it.
    speed_t speed() const;
    void setSpeed(speed_t speed) const;

private:
    void run();
    void readWhatIsLeft();
    void stopReading();

    PtyPair pty_;
    serial::UniqueFd stopRead_;
    serial::UniqueFd stopWrite_;
    mutable std::mutex mutex_;
    std::vector<Arrival> got_;
    std::thread reader_;
};

} // namespace testsupport
