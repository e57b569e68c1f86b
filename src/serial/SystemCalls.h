#pragma once

#include <functional>

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

namespace serial {

// Every call the port makes on its device, and the one it makes on the program that holds a
// lock file, gathered so that a test can make one of them fail or report what a pseudo-terminal
// never does (a full output queue, a refused flush, a process of another user). Each behaves
// as the system call it stands for: -1 and errno on failure. The defaults are the real calls.
struct SystemCalls {
    std::function<int(const char* path, int flags)> open;
    std::function<int(int fd, int operation)> flock;
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
    std::function<int(int fd, termios* settings)> tcgetattr;
    std::function<int(int fd, int when, const termios* settings)> tcsetattr;
    std::function<int(int fd, int queues)> tcflush;
    std::function<ssize_t(int fd, const void* data, size_t count)> write;
    std::function<int(pollfd* fds, nfds_t count, int timeoutMs)> poll;
    // Only ever with signal 0: whether the process that a lock file names is still there.
    std::function<int(pid_t pid, int signal)> kill;

    // The real calls.
    static SystemCalls real();
};

} // namespace serial
