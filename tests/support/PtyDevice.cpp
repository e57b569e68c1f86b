/*
 * Records what a program writes to a pseudo-terminal: a thread polls the master and a stop pipe,
 * appending each read to got_ as a timestamped Arrival under mutex_, and callers take copies.
 * Stopping writes one byte to the pipe and joins the thread; unplug then drains what is still
 * buffered and closes the master.
 */
#include "PtyDevice.h"

#include <cerrno>
#include <stdexcept>

#include <poll.h>
#include <unistd.h>

namespace testsupport {

PtyDevice::PtyDevice() {
    int p[2];
    if (::pipe(p) != 0)
        throw std::runtime_error("pipe");
    stopRead_.reset(p[0]);
    stopWrite_.reset(p[1]);
    reader_ = std::thread([this] { run(); });
}

PtyDevice::~PtyDevice() {
    // Joins before the members go, since the thread reads pty_ and got_.
    stopReading();
}

std::vector<PtyDevice::Arrival> PtyDevice::arrivals() const {
    std::lock_guard lock(mutex_);
    return got_;
}

std::string PtyDevice::received() const {
    std::string all;
    for (const Arrival& a : arrivals())
        all += a.bytes;
    return all;
}

void PtyDevice::unplug() {
    stopReading();
    // Bytes already waiting when the thread left are read here; the master does not block, so this
    // loop ends once it is empty.
    readWhatIsLeft();
    pty_.master.reset();
}

speed_t PtyDevice::speed() const {
    termios t{};
    ::tcgetattr(slave(), &t);
    return cfgetospeed(&t);
}

void PtyDevice::setSpeed(speed_t speed) const {
    termios t{};
    ::tcgetattr(slave(), &t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    ::tcsetattr(slave(), TCSANOW, &t);
}

void PtyDevice::readWhatIsLeft() {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pty_.master.get(), buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        got_.push_back({Clock::now(), std::string(buffer, static_cast<std::size_t>(n))});
    }
}

void PtyDevice::stopReading() {
    if (!reader_.joinable())
        return;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopWrite_.get(), &c, 1);
    reader_.join();
}

void PtyDevice::run() {
    for (;;) {
        pollfd p[2] = {{pty_.master.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::read(pty_.master.get(), buffer, sizeof buffer);
            // Taken before the lock, so waiting on the mutex does not delay the recorded time.
            const auto now = Clock::now();
            if (n > 0) {
                std::lock_guard lock(mutex_);
                got_.push_back({now, std::string(buffer, static_cast<std::size_t>(n))});
            }
        }
        if (p[1].revents & POLLIN)
            return;
    }
}

} // namespace testsupport
