/*
 * Opens a pseudo-terminal pair, keeping the slave's name as the path, and collects what arrives on
 * a descriptor until the line goes quiet.
 */
#include "PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace testsupport {

PtyPair::PtyPair() {
    int m = -1;
    int s = -1;
    char name[256] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    master.reset(m);
    slave.reset(s);
    path = name;
    // The master is read without blocking; the test decides how long to wait.
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
}

std::string readUntilQuiet(int fd, std::size_t expected, int quietMs) {
    using Clock = std::chrono::steady_clock;
    const auto patience = Clock::now() + std::chrono::seconds(5);
    std::string got;
    for (;;) {
        int waitMs = quietMs;
        if (got.size() < expected) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(patience - Clock::now());
            // While still short, waits as long as the five-second deadline allows but never less
            // than quietMs. For example, with 10 expected, 4 got and 3000 ms left, it waits 3000;
            // once 10 have come, it waits 50.
            waitMs = std::max(quietMs, static_cast<int>(left.count()));
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout, an error or a revents without data, such as a hang-up alone, ends the read
        // with what was collected.
        if (::poll(&p, 1, waitMs) <= 0 || (p.revents & POLLIN) == 0)
            return got;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace testsupport
