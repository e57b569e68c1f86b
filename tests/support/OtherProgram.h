#pragma once

#include <string>

#include <sys/types.h>

namespace testsupport {

// Another program on the machine: a child process that holds a device open as a terminal
// program or `cat` would (plainly: no lock, no exclusive mode), or holds nothing, until it is
// ended. It keeps none of the test's own descriptors.
class OtherProgram {
public:
    // Holds `path` open when it is not empty. Returns once the child has it open.
    explicit OtherProgram(const std::string& path = {});
    ~OtherProgram(); // ends it
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Ends it and waits until it has gone; its PID then names no process.
    void end();

private:
    pid_t pid_ = -1;
};

// The PID of a process that has ended.
pid_t pidOfAProcessThatHasGone();

} // namespace testsupport
