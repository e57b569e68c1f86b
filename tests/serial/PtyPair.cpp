/*
 * Opens a pseudo-terminal pair for tests and collects what arrives on a descriptor until it goes
 * quiet; the constructor hands both ends to owning handles, records the slave's path and makes the
 * master non-blocking.
 */
#include "PtyPair.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace serial::testing {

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

std::string readUntilQuiet(int fd, int quietMs) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each chunk read restarts the wait, so the quiet period counts from the last arrival, not
        // from the first call.
        if (::poll(&p, 1, quietMs) <= 0 || (p.revents & POLLIN) == 0)
            return got;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace serial::testing
