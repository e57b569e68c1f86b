#pragma once

namespace app {

// The program after the application object exists: builds the main window, runs the loop until
// it closes, and takes everything down. Returns the exit code: 0, or 1 after the last-resort
// report.
int runProgram();

} // namespace app
