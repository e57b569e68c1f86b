/*
 * Fills a SystemCalls with lambdas that pass their arguments unchanged to the real POSIX calls, so
 * SerialPort uses the system whenever no test supplies replacements. Each lambda returns what its
 * call returns and touches nothing else, so errno still holds the call's own failure when
 * SerialPort reads it.
 */
#include "serial/SystemCalls.h"

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial {

SystemCalls SystemCalls::real() {
    SystemCalls calls;
    calls.open = [](const char* path, int flags) { return ::open(path, flags); };
    calls.flock = [](int fd, int operation) { return ::flock(fd, operation); };
    // The argument arrives as a pointer, so requests that take none, such as TIOCEXCL, pass
    // nullptr.
    calls.ioctl = [](int fd, unsigned long request, void* arg) {
        return ::ioctl(fd, request, arg);
    };
    calls.tcgetattr = [](int fd, termios* settings) { return ::tcgetattr(fd, settings); };
    calls.tcsetattr = [](int fd, int when, const termios* settings) {
        return ::tcsetattr(fd, when, settings);
    };
    calls.tcflush = [](int fd, int queues) { return ::tcflush(fd, queues); };
    calls.write = [](int fd, const void* data, size_t count) { return ::write(fd, data, count); };
    calls.poll = [](pollfd* fds, nfds_t count, int timeoutMs) {
        return ::poll(fds, count, timeoutMs);
    };
    calls.kill = [](pid_t pid, int signal) { return ::kill(pid, signal); };
    return calls;
}

} // namespace serial
