#pragma once

#include "serial/DeviceHolders.h"

namespace testsupport {

// The places for every port a test opens: a lock folder of the test program's own, made on
// first use and removed when the program ends, so that no test touches the system's lock
// folder; the system's /proc.
serial::HolderPlaces testPlaces();

} // namespace testsupport
