#pragma once

#include "serial/UniqueFd.h"

#include <cstddef>
#include <string>

namespace testsupport {

// A pseudo-terminal standing in for the device: the port opens the slave by its path, the test
// reads what arrives on the master and inspects the line through the slave it holds.
struct PtyPair {
    serial::UniqueFd master;
    serial::UniqueFd slave;
    std::string path; // of the slave

    PtyPair(); // fails the test (throws) when no pseudo-terminal can be had
};

// Everything that arrives on `fd`: waits up to 5 s for the first `expected` bytes (the pty hands
// them over from a work queue, which a busy machine may run late), then until nothing more has
// come for `quietMs`, so that bytes beyond those expected are seen too.
std::string readUntilQuiet(int fd, std::size_t expected = 0, int quietMs = 50);

} // namespace testsupport
