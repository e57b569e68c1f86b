#pragma once

#include "serial/UniqueFd.h"

#include <string>

namespace serial::testing {

// A pseudo-terminal standing in for the device: the port opens the slave by its path, the test
// reads what arrives on the master and inspects the line through the slave it holds.
struct PtyPair {
    UniqueFd master;
    UniqueFd slave;
    std::string path; // of the slave

    PtyPair(); // fails the test (throws) when no pseudo-terminal can be had
};

// Everything that arrives on `fd` until nothing more has come for `quietMs`.
std::string readUntilQuiet(int fd, int quietMs = 50);

} // namespace serial::testing
