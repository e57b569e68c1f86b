#include "serial/SerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// How the port's steps map to the serial API that the program's users know from its messages
// (the message of each step names the call it stands for):
//
//   CreateFile, exclusive   open(O_RDWR | O_NOCTTY | O_NONBLOCK), flock(LOCK_EX | LOCK_NB),
//                           TIOCGEXCL (someone else made it exclusive), TIOCEXCL, no other
//                           process with the device open, no live UUCP lock file; then a lock
//                           file of our own -> "Unable to open com port"
//   SetupComm (queues)      tcgetattr: POSIX has no queue sizes to request; reading the state
//                           is the first call that needs a terminal -> "SetupComm function failed"
//   SetCommState (DCB)      tcsetattr of 9600 8N1 raw without flow control, and TIOCMBIC of DTR
//                           and RTS -> "SetCommState function failed"
//   SetCommTimeouts         tcsetattr of VMIN = VTIME = 0 (a read would return at once); the
//                           write time-out is kept here with poll() -> "SetCommTimeouts failed"
//   GetCommModemStatus      TIOCMGET -> "GetCommModemStatus function failed"
//   WriteFile, completion   write() and poll() on the non-blocking descriptor, then TIOCOUTQ
//                           and TIOCSERGETLSR until drained -> "WriteFile function failed"
//   PurgeComm               tcflush(TCIOFLUSH) -> "PurgeComm function failed"
//   CloseHandle             TIOCNXCL, close() (which drops the flock), our lock file removed
//
// No line-event thread: nothing in the program watches the line.

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One byte on the line at 9600 baud: start bit, 8 data bits, stop bit.
constexpr std::chrono::microseconds kByteTime{1042};

// A pseudo-terminal, or a driver without modem lines, answers ENOTTY or EINVAL: nothing to set.
bool noModemLines(int err) {
    return err == ENOTTY || err == EINVAL;
}

// The device has gone away: an adapter unplugged, or the other end of a pseudo-terminal closed.
// A hung-up terminal answers every call with EIO; a vanished USB device also with ENXIO or ENODEV.
bool deviceGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

// n for "COMn" in any case, n from 1 without a leading zero; 0 for any other name.
int comNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 12)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if ((name[i] | 0x20) != "com"[i])
            return 0;
    }
    if (name[3] == '0')
        return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// A regular file with nothing in it (not followed when it is a link).
bool emptyFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

void applyLineSettings(termios& s) {
    cfmakeraw(&s); // no line editing, echo, signals, output processing or input translation
    s.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    s.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CMSPAR);
    s.c_cflag |= CS8 | CLOCAL | CREAD; // CLOCAL: no carrier needed to open or write
    cfsetispeed(&s, B9600);
    cfsetospeed(&s, B9600);
}

} // namespace

SerialPort::SerialPort(Resolver resolver, SystemCalls calls)
    : resolver_(std::move(resolver)), calls_(std::move(calls)) {}

SerialPort::~SerialPort() {
    try {
        close();
    } catch (...) {
        // the flush was refused; the device is released all the same below
    }
    release();
}

std::string SerialPort::defaultResolver(const std::string& portName) {
    return resolveUnder("/dev", portName);
}

std::string SerialPort::resolveUnder(const std::string& deviceDir, const std::string& portName) {
    if (portName.empty())
        return {}; // opens nothing: "no such file"
    if (portName.front() == '/')
        return portName;
    if (const int n = comNumber(portName); n > 0) {
        const std::string link = deviceDir + "/COM" + std::to_string(n);
        struct stat st {};
        if (::lstat(link.c_str(), &st) == 0)
            return link;
        return deviceDir + "/ttyS" + std::to_string(n - 1);
    }
    return deviceDir + "/" + portName;
}

void SerialPort::setPortName(const std::string& name) {
    if (name == portName_)
        return;
    portName_ = name;
    if (isOpen()) {
        close();
        open();
    }
}

void SerialPort::open() {
    if (isOpen())
        return;

    const std::string path = resolver_(portName_);
    // Non-blocking: the open must not wait for a carrier, and the write keeps its own bound.
    const int fd = calls_.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SerialError::make(messages::kUnableToOpen, errno);
    fd_.reset(fd);

    // Shared with no one. The lock refuses every other SerialPort, in this process too; a
    // terminal that someone else made exclusive is refused as the kernel refuses other users;
    // exclusive mode then keeps out other programs (root passes it, the lock still holds).
    if (calls_.flock(fd, LOCK_EX | LOCK_NB) != 0)
        failOpen(messages::kUnableToOpen, errno);
    int exclusive = 0;
    if (calls_.ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        failOpen(messages::kUnableToOpen, EBUSY);
    if (calls_.ioctl(fd, TIOCEXCL, nullptr) != 0)
        failOpen(messages::kUnableToOpen, errno);
    madeExclusive_ = true;
    // Exclusive mode keeps out the programs that come after us; these are the ones that came
    // before, or that keep out of each other's way by lock files only.
    claimDevice(path);

    termios settings{};
    if (calls_.tcgetattr(fd, &settings) != 0)
        failOpen(messages::kSetupComm, errno);

    applyLineSettings(settings);
    if (calls_.tcsetattr(fd, TCSANOW, &settings) != 0)
        failOpen(messages::kSetCommState, errno);
    // Opening a tty raises DTR and RTS; the device expects both off while the port is open.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (calls_.ioctl(fd, TIOCMBIC, &lines) != 0 && !noModemLines(errno))
        failOpen(messages::kSetCommState, errno);

    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (calls_.tcsetattr(fd, TCSANOW, &settings) != 0)
        failOpen(messages::kSetCommTimeouts, errno);

    // Read once, as the lines' states would be reported to whoever watched them; nobody does.
    // A failure here leaves the port open.
    int status = 0;
    if (calls_.ioctl(fd, TIOCMGET, &status) != 0 && !noModemLines(errno))
        throw SerialError::make(messages::kGetCommModemStatus, errno);
}

void SerialPort::claimDevice(const std::string& path) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISCHR(st.st_mode) &&
        openedByAnotherProcess(places_.procDir, st.st_rdev, ::getpid()))
        failOpen(messages::kUnableToOpen, EBUSY);

    // The names other programs lock it by: the one it was opened by and, behind a link
    // (/dev/COM1 -> ttyUSB0), the device's own. That one is the device this descriptor has:
    // the link may lead elsewhere by now.
    const std::string device = openedDevice(fd_.get(), path);
    // Ours goes under the device's own name, which every program that opens it finds.
    const std::string own = places_.lockDir + "/" + lockFileName(device);
    const std::string byPort = places_.lockDir + "/" + lockFileName(path);
    refuseIfLocked(byPort);
    if (own != byPort)
        refuseIfLocked(own);

    for (int attempt = 0; lockFile_.empty(); ++attempt) {
        int error = 0;
        if (writeLockFile(own, ::getpid(), error)) {
            lockFile_ = own;
            break;
        }
        // A folder we may not write to leaves the port without a lock file.
        if (error != EEXIST)
            break;
        // Another program took the name since we looked.
        const Found found = refuseIfLocked(own);
        if (found == Found::Ours)
            lockFile_ = own;
        else if (found == Found::Stays)
            break; // not ours to remove: the port goes without a lock file
        else if (attempt == 2)
            failOpen(messages::kUnableToOpen, EBUSY); // the name is taken again at every try
    }

    // A program that locked the port's other name while ours went into place holds it too.
    if (own != byPort)
        refuseIfLocked(byPort);
}

SerialPort::Found SerialPort::refuseIfLocked(const std::string& file) {
    auto lock = readLockFile(file);
    // A program that makes its lock file first and writes its PID into it after leaves it
    // empty for a moment: one that stays empty names no process.
    for (int wait = 0; !lock && wait < 10 && emptyFile(file); ++wait) {
        std::this_thread::sleep_for(milliseconds(25));
        lock = readLockFile(file);
    }
    if (!lock) {
        struct stat st {};
        const bool there = ::lstat(file.c_str(), &st) == 0 || errno != ENOENT;
        return there ? Found::Stays : Found::Free;
    }
    if (lock->pid == ::getpid())
        return Found::Ours;
    if (processAlive(lock->pid))
        failOpen(messages::kUnableToOpen, EBUSY);
    // Stale: its program has gone without removing it.
    return removeLockFile(file, *lock) == Removal::Refused ? Found::Stays : Found::Free;
}

std::string SerialPort::openedDevice(int fd, const std::string& path) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    const std::string_view opened(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    // Not when the result was cut short, or names a node removed since (an adapter unplugged).
    if (n > 0 && n < static_cast<ssize_t>(sizeof target) && opened.front() == '/' &&
        !opened.ends_with(" (deleted)"))
        return std::string(opened);
    // Without /proc: where the path leads now, the best left to know.
    std::string device = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    return device;
}

bool SerialPort::processAlive(pid_t pid) const {
    // EPERM: it is there, under another user.
    return calls_.kill(pid, 0) == 0 || errno == EPERM;
}

void SerialPort::failOpen(const char* text, int err) {
    release();
    throw SerialError::make(text, err);
}

int SerialPort::write(const void* data, int count) {
    if (!isOpen())
        throw SerialError::make(messages::kWriteFile, EBADF);
    if (count < 0)
        throw SerialError::make(messages::kWriteFile, EINVAL);

    const int fd = fd_.get();
    const auto deadline =
        Clock::now() + milliseconds(std::int64_t{timeouts_.totalConstantMs} +
                                    std::int64_t{timeouts_.totalMultiplierMs} * count);
    const auto msLeft = [&deadline]() -> int {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
    };

    // Hand the bytes to the driver, waiting for room while it has none.
    const auto* bytes = static_cast<const unsigned char*>(data);
    int taken = 0;
    bool hungUp = false;
    while (taken < count) {
        const ssize_t n = calls_.write(fd, bytes + taken, static_cast<size_t>(count - taken));
        if (n > 0) {
            taken += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failWrite(errno);
        if (hungUp) // poll() reported a hang-up, yet the write still takes nothing
            failWrite(EIO);
        const int left = msLeft();
        if (left == 0)
            break;
        pollfd p{fd, POLLOUT, 0};
        const int ready = calls_.poll(&p, 1, left);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw SerialError::make(messages::kWriteFile, errno);
        }
        if (ready == 0)
            break; // time is up: the line cannot send
        if (p.revents & POLLNVAL)
            throw SerialError::make(messages::kWriteFile, EBADF);
        hungUp = (p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0;
    }

    // Wait until they have left the driver. Polled against the same deadline: tcdrain() knows no
    // bound and waits forever on a line that someone stopped.
    int pending = 0;
    for (;;) {
        pending = pendingOutput();
        if (pending == 0 && !transmitterBusy())
            break;
        const int left = msLeft();
        if (left == 0)
            break;
        const auto step = std::max<std::chrono::microseconds>(milliseconds(1), pending * kByteTime);
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(step, milliseconds(left)));
    }
    if (pending > 0) {
        // Time is up with bytes still queued: drop them, so that the count says what went out
        // and nothing of this write trails into the next one.
        calls_.tcflush(fd, TCOFLUSH);
        taken -= std::min(pending, taken);
    }
    return taken;
}

int SerialPort::pendingOutput() {
    for (;;) {
        int queued = 0;
        if (calls_.ioctl(fd_.get(), TIOCOUTQ, &queued) == 0)
            return std::max(queued, 0);
        if (errno == EINTR)
            continue;
        if (errno == ENOTTY || errno == EINVAL)
            return 0; // the driver keeps no count: what it took has gone
        failWrite(errno);
    }
}

bool SerialPort::transmitterBusy() const {
    // UARTs tell when their shift register is empty; other drivers don't, and then the empty
    // queue is the best we know.
    unsigned int lineStatus = 0;
    if (calls_.ioctl(fd_.get(), TIOCSERGETLSR, &lineStatus) != 0)
        return false;
    return (lineStatus & TIOCSER_TEMT) == 0;
}

void SerialPort::failWrite(int err) {
    // A port left open on a device that is gone would fail every later write, and "Baglan" with
    // the same name would not reopen it; released, the next open finds the device plugged back.
    if (deviceGone(err))
        release();
    throw SerialError::make(messages::kWriteFile, err);
}

void SerialPort::close() {
    if (!isOpen())
        return;
    // A device that has gone has nothing left to discard; refusing to close it would pin the
    // port to a dead device.
    if (calls_.tcflush(fd_.get(), TCIOFLUSH) != 0 && !deviceGone(errno))
        throw SerialError::make(messages::kPurgeComm, errno);
    release();
}

void SerialPort::release() noexcept {
    if (isOpen()) {
        // The mode outlives this descriptor while anyone else holds the terminal open.
        if (madeExclusive_)
            calls_.ioctl(fd_.get(), TIOCNXCL, nullptr);
        madeExclusive_ = false;
        fd_.reset();
    }
    // After the device: whoever takes the lock next finds the device free. Only while the file
    // is still ours.
    if (!lockFile_.empty()) {
        // Its inode number may have gone to a file that took its place: the PID tells.
        if (const auto lock = readLockFile(lockFile_); lock && lock->pid == ::getpid())
            removeLockFile(lockFile_, *lock);
        lockFile_.clear();
    }
}

} // namespace serial
