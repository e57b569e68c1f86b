#include "serial/DeviceHolders.h"

#include "serial/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool allDigits(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s; ++s)
        if (!isDigit(*s))
            return false;
    return true;
}

// The PID in ASCII: digits with blanks before them, and a blank, a newline or the end after.
std::optional<pid_t> asciiPid(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    long long pid = 0;
    const std::size_t start = i;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        pid = pid * 10 + (text[i] - '0');
        if (pid > INT_MAX)
            return std::nullopt;
    }
    if (i == start || (i < text.size() && !isBlank(text[i])) || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO; // nothing taken, and no error to say why
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The largest PID the system gives (Linux: pid_max - 1); the kernel's own limit when that
// cannot be read.
pid_t largestPid() {
    static const pid_t largest = [] {
        long long pidMax = 4194304; // PID_MAX_LIMIT on 64-bit Linux
        if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
            long long value = 0;
            if (std::fscanf(f, "%lld", &value) == 1 && value > 1 && value <= INT_MAX)
                pidMax = value;
            std::fclose(f);
        }
        return static_cast<pid_t>(pidMax - 1);
    }();
    return largest;
}

} // namespace

std::string lockFileName(const std::string& devicePath) {
    const auto slash = devicePath.find_last_of('/');
    return "LCK.." + (slash == std::string::npos ? devicePath : devicePath.substr(slash + 1));
}

std::optional<LockFile> readLockFile(const std::string& path) {
    // Non-blocking: a FIFO put there would otherwise hold the open until someone writes to it.
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    char buffer[128];
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return std::nullopt;
    const std::string text(buffer, static_cast<std::size_t>(n));
    // The old binary form: the int as the machine stores it, and nothing else. Four bytes of
    // digits and blanks are the ASCII form of a short PID; four bytes of other text make a
    // number far above any PID.
    bool binary = false;
    if (text.size() == sizeof(std::int32_t)) {
        for (const char c : text)
            binary = binary || !(isDigit(c) || isBlank(c));
    }
    std::optional<pid_t> pid;
    if (binary) {
        std::int32_t value = 0;
        std::memcpy(&value, text.data(), sizeof value);
        if (value > 0 && value <= largestPid())
            pid = static_cast<pid_t>(value);
    } else {
        pid = asciiPid(text);
    }
    if (!pid)
        return std::nullopt;
    return LockFile{*pid, st.st_dev, st.st_ino};
}

std::optional<pid_t> lockFilePid(const std::string& path) {
    if (const auto lock = readLockFile(path))
        return lock->pid;
    return std::nullopt;
}

Removal removeLockFile(const std::string& path, const LockFile& read) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != read.device ||
        st.st_ino != read.inode)
        return Removal::Replaced;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return Removal::Removed;
    return Removal::Refused;
}

std::string lockFileText(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

bool writeLockFile(const std::string& path, pid_t pid, int& error) {
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    // A fixed name could be taken beforehand by anyone who may write to the folder; mkostemp
    // makes a new file under a name of its own, trying other names until one is free. A crash
    // between here and the unlink below leaves it behind, under our PID.
    std::string temporary = dir + "/LTMP." + std::to_string(pid) + ".XXXXXX";
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        error = errno;
        return false;
    }
    // Readable by all, as lock files are: other programs read the PID.
    const bool linked = ::fchmod(fd.get(), 0644) == 0 && writeAll(fd.get(), lockFileText(pid)) &&
                        ::link(temporary.c_str(), path.c_str()) == 0;
    error = linked ? 0 : errno;
    ::unlink(temporary.c_str());
    return linked;
}

bool openedByAnotherProcess(const std::string& procDir, dev_t rdev, pid_t self) {
    const DirPtr processes(::opendir(procDir.c_str()));
    if (!processes)
        return false;
    const std::string own = std::to_string(self);
    while (const dirent* process = ::readdir(processes.get())) {
        if (!allDigits(process->d_name) || own == process->d_name)
            continue;
        const std::string fdDir = procDir + "/" + process->d_name + "/fd";
        // Another user's process, or one that has ended meanwhile: nothing to see.
        const DirPtr descriptors(::opendir(fdDir.c_str()));
        if (!descriptors)
            continue;
        while (const dirent* fd = ::readdir(descriptors.get())) {
            if (!allDigits(fd->d_name))
                continue;
            struct stat st {};
            // The link's target: the device itself, whatever path the program opened it by.
            if (::stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == rdev)
                return true;
        }
    }
    return false;
}

} // namespace serial
