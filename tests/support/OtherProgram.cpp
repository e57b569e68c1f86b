#include "OtherProgram.h"

#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

OtherProgram::OtherProgram(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0)
        throw std::runtime_error("pipe");
    const char* device = path.empty() ? nullptr : path.c_str();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Only calls that are safe after a fork from here on. The test's own pseudo-terminals
        // are not inherited: the child holds what it opens itself, nothing else.
        for (int fd = 3; fd < 4096; ++fd)
            if (fd != ready[1])
                ::close(fd);
        if (device && ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK) < 0)
            ::_exit(1);
        const char c = 1;
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool up = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!up) {
        end();
        throw std::runtime_error("the other program could not open " + path);
    }
}

OtherProgram::~OtherProgram() {
    end();
}

void OtherProgram::end() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

pid_t pidOfAProcessThatHasGone() {
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace testsupport
