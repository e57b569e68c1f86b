// Failures that a pseudo-terminal never shows, made by replacing single system calls.
#include "serial/SerialPort.h"

#include "PtyPair.h"
#include "TestPlaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>

namespace serial {
namespace {

using testsupport::PtyPair;
using testsupport::readUntilQuiet;

const std::string kBlock = "UUUUUUUUUUUUUKVQ";

// Decides, before each call, whether it fails: given the call's name and an ioctl's request
// (0 for other calls), returns the errno to fail with, or 0 to make the real call.
using Fault = std::function<int(std::string_view call, unsigned long request)>;

SystemCalls withFault(Fault fault) {
    SystemCalls real = SystemCalls::real();
    SystemCalls calls = real;
    const auto fails = [fault](std::string_view call, unsigned long request) {
        if (const int err = fault(call, request)) {
            errno = err;
            return true;
        }
        return false;
    };
    calls.open = [=](const char* path, int flags) {
        return fails("open", 0) ? -1 : real.open(path, flags);
    };
    calls.flock = [=](int fd, int op) { return fails("flock", 0) ? -1 : real.flock(fd, op); };
    calls.ioctl = [=](int fd, unsigned long request, void* arg) {
        return fails("ioctl", request) ? -1 : real.ioctl(fd, request, arg);
    };
    calls.tcgetattr = [=](int fd, termios* t) {
        return fails("tcgetattr", 0) ? -1 : real.tcgetattr(fd, t);
    };
    calls.tcsetattr = [=](int fd, int when, const termios* t) {
        return fails("tcsetattr", 0) ? -1 : real.tcsetattr(fd, when, t);
    };
    calls.tcflush = [=](int fd, int queues) {
        return fails("tcflush", 0) ? -1 : real.tcflush(fd, queues);
    };
    calls.write = [=](int fd, const void* data, size_t count) -> ssize_t {
        return fails("write", 0) ? -1 : real.write(fd, data, count);
    };
    return calls;
}

// Fails the `nth` call named `call` (and with `request`, for an ioctl) with `err`.
Fault failNth(std::string call, unsigned long request, int nth, int err) {
    auto seen = std::make_shared<int>(0);
    return [=](std::string_view c, unsigned long r) {
        return c == call && r == request && ++*seen == nth ? err : 0;
    };
}

template <typename Action> std::string errorOf(Action&& action) {
    try {
        action();
    } catch (const SerialError& e) {
        return e.what();
    }
    return "(no error)";
}

class SerialFaultTest : public ::testing::Test {
protected:
    std::unique_ptr<SerialPort> portWith(Fault fault, const std::string& name = "COM3") {
        auto port = std::make_unique<SerialPort>(resolver(), withFault(std::move(fault)));
        port->setHolderPlaces(testsupport::testPlaces());
        port->setPortName(name);
        return port;
    }
    SerialPort::Resolver resolver() {
        return [this](const std::string& name) { return name == "COM4" ? com4.path : com3.path; };
    }
    bool canOpen(const std::string& name) {
        SerialPort other(resolver());
        other.setHolderPlaces(testsupport::testPlaces());
        other.setPortName(name);
        try {
            other.open();
        } catch (const SerialError&) {
            return false;
        }
        return true;
    }
    int exclusiveMode() {
        int on = -1;
        EXPECT_EQ(::ioctl(com3.slave.get(), TIOCGEXCL, &on), 0);
        return on;
    }

    PtyPair com3;
    PtyPair com4;
};

struct OpenFault {
    const char* what;
    const char* call;
    unsigned long request;
    int nth;
    int err;
    const char* message; // nullptr: the failure is tolerated
    bool staysOpen;
};

// Named rows in the test output, not a byte dump.
void PrintTo(const OpenFault& c, std::ostream* os) {
    *os << c.what;
}

const OpenFault kOpenFaults[] = {
    {"open", "open", 0, 1, ENOENT, "Unable to open com port (win error code: 2)", false},
    {"lock", "flock", 0, 1, EWOULDBLOCK, "Unable to open com port (win error code: 11)", false},
    {"exclusive", "ioctl", TIOCEXCL, 1, EPERM, "Unable to open com port (win error code: 1)",
     false},
    {"queues", "tcgetattr", 0, 1, EIO, "SetupComm function failed (win error code: 5)", false},
    {"line_settings", "tcsetattr", 0, 1, EINVAL,
     "SetCommState function failed (win error code: 22)", false},
    {"dtr_rts", "ioctl", TIOCMBIC, 1, EIO, "SetCommState function failed (win error code: 5)",
     false},
    {"timeouts", "tcsetattr", 0, 2, EIO, "SetCommTimeouts failed (win error code: 5)", false},
    {"modem_status", "ioctl", TIOCMGET, 1, EIO,
     "GetCommModemStatus function failed (win error code: 5)", true},
    {"no_dtr_rts", "ioctl", TIOCMBIC, 1, EINVAL, nullptr, true},
    {"no_modem_status", "ioctl", TIOCMGET, 1, EINVAL, nullptr, true},
};

class OpenFaultTest : public SerialFaultTest, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(OpenFaultTest, LeavesThePortAsItSays) {
    const OpenFault& c = GetParam();
    auto port = portWith(failNth(c.call, c.request, c.nth, c.err));
    if (c.message)
        EXPECT_EQ(errorOf([&] { port->open(); }), c.message);
    else
        port->open();

    ASSERT_EQ(port->isOpen(), c.staysOpen);
    if (c.staysOpen) {
        EXPECT_EQ(port->write(kBlock.data(), 16), 16);
        EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
        EXPECT_FALSE(canOpen("COM3"));
    } else {
        EXPECT_EQ(exclusiveMode(), 0) << "the device is released";
        EXPECT_TRUE(canOpen("COM3"));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenFaultTest, ::testing::ValuesIn(kOpenFaults),
                         [](const auto& row) { return std::string(row.param.what); });

// A pseudo-terminal has no modem lines to look at, so the requests are watched: the open lowers
// DTR and RTS, and nothing raises either of them again.
TEST_F(SerialFaultTest, OpenHoldsDtrAndRtsOff) {
    struct LineRequest {
        unsigned long request;
        int bits;
    };
    auto requests = std::make_shared<std::vector<LineRequest>>();
    SystemCalls calls = SystemCalls::real();
    const auto real = calls.ioctl;
    calls.ioctl = [=](int fd, unsigned long request, void* arg) {
        if (request == TIOCMBIC || request == TIOCMBIS || request == TIOCMSET)
            requests->push_back({request, *static_cast<int*>(arg)});
        return real(fd, request, arg);
    };
    SerialPort port(resolver(), std::move(calls));
    port.setHolderPlaces(testsupport::testPlaces());
    port.setPortName("COM3");
    port.open();
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.write(kBlock.data(), 16), 16);

    int lowered = 0;
    for (const LineRequest& r : *requests) {
        if (r.request == TIOCMBIC)
            lowered |= r.bits;
        else if (r.request == TIOCMBIS)
            EXPECT_EQ(r.bits & (TIOCM_DTR | TIOCM_RTS), 0) << "DTR or RTS raised";
        else
            EXPECT_EQ(r.bits & (TIOCM_DTR | TIOCM_RTS), 0) << "DTR or RTS set";
    }
    EXPECT_EQ(lowered & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
}

TEST_F(SerialFaultTest, RefusedPurgeKeepsThePortOnItsDevice) {
    bool refuse = true;
    auto port = portWith([&refuse](std::string_view call, unsigned long) {
        return refuse && call == "tcflush" ? EINVAL : 0;
    });
    port->open();

    EXPECT_EQ(errorOf([&] { port->close(); }), "PurgeComm function failed (win error code: 22)");
    EXPECT_TRUE(port->isOpen());
    EXPECT_FALSE(canOpen("COM3"));

    // Moving to another port stores the name but stays on the old device.
    EXPECT_EQ(errorOf([&] { port->setPortName("COM4"); }),
              "PurgeComm function failed (win error code: 22)");
    EXPECT_EQ(port->portName(), "COM4");
    ASSERT_TRUE(port->isOpen());
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
    EXPECT_EQ(readUntilQuiet(com4.master.get()), "");

    refuse = false;
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_TRUE(canOpen("COM3"));
}

TEST_F(SerialFaultTest, DestroyingWithARefusedPurgeStillReleasesTheDevice) {
    {
        auto port = portWith(
            [](std::string_view call, unsigned long) { return call == "tcflush" ? EINVAL : 0; });
        port->open();
    }
    EXPECT_EQ(exclusiveMode(), 0);
    EXPECT_TRUE(canOpen("COM3"));
}

// A driver that reports its output queue: the write returns only when it is empty, and when
// time runs out first the count leaves out what is still queued, which is dropped.
class DrainTest : public SerialFaultTest {
protected:
    // The ioctls answer the queue lengths and line states given, in turn; the last one repeats.
    std::unique_ptr<SerialPort> portReporting(std::vector<int> queued, std::vector<bool> busy) {
        SystemCalls calls = SystemCalls::real();
        const auto real = calls.ioctl;
        calls.ioctl = [=, this](int fd, unsigned long request, void* arg) {
            if (request == TIOCOUTQ) {
                *static_cast<int*>(arg) = queued[std::min(outqAsked++, queued.size() - 1)];
                return 0;
            }
            if (request == TIOCSERGETLSR) {
                const bool b = busy[std::min(lsrAsked++, busy.size() - 1)];
                *static_cast<unsigned int*>(arg) = b ? 0u : unsigned(TIOCSER_TEMT);
                return 0;
            }
            return real(fd, request, arg);
        };
        const auto realFlush = calls.tcflush;
        calls.tcflush = [=, this](int fd, int queues) {
            flushes.push_back(queues);
            return realFlush(fd, queues);
        };
        auto port = std::make_unique<SerialPort>(resolver(), std::move(calls));
        port->setHolderPlaces(testsupport::testPlaces());
        port->setPortName("COM3");
        port->setWriteTimeouts({50, 1});
        port->open();
        return port;
    }

    std::size_t outqAsked = 0;
    std::size_t lsrAsked = 0;
    std::vector<int> flushes;
};

TEST_F(DrainTest, WriteReturnsWhenTheQueueHasEmptied) {
    auto port = portReporting({9, 4, 0}, {true, false});
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(outqAsked, 4u) << "asked until empty, then while the transmitter was busy";
    EXPECT_EQ(lsrAsked, 2u);
    EXPECT_TRUE(flushes.empty());
}

TEST_F(DrainTest, WriteThatCannotDrainCountsOnlyWhatLeft) {
    auto port = portReporting({5}, {false});
    EXPECT_EQ(port->write(kBlock.data(), 16), 11);
    EXPECT_EQ(flushes, std::vector<int>{TCOFLUSH}) << "the rest is dropped, not sent later";
}

TEST_F(DrainTest, TransmitterThatStaysBusyDoesNotShortenTheCount) {
    // The bytes in its FIFO go out whatever happens: they count as sent.
    auto port = portReporting({0}, {true});
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_TRUE(flushes.empty());
}

struct WriteFault {
    const char* what;
    const char* call;
    unsigned long request;
    int err;
    bool staysOpen;
};

void PrintTo(const WriteFault& c, std::ostream* os) {
    *os << c.what;
}

// A device that has gone (EIO from a hung-up terminal, ENXIO or ENODEV from a vanished USB
// device) is let go, at the write and at the wait for the queue alike; other failures keep it.
const WriteFault kWriteFaults[] = {
    {"write_eio", "write", 0, EIO, false},
    {"write_enxio", "write", 0, ENXIO, false},
    {"write_enodev", "write", 0, ENODEV, false},
    {"write_enospc", "write", 0, ENOSPC, true},
    {"write_eperm", "write", 0, EPERM, true},
    {"queue_eio", "ioctl", TIOCOUTQ, EIO, false},
    {"queue_efault", "ioctl", TIOCOUTQ, EFAULT, true},
};

class WriteFaultTest : public SerialFaultTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFaultTest, FailsAndLetsGoOnlyOfADeviceThatHasGone) {
    const WriteFault& c = GetParam();
    bool failing = true;
    auto port = portWith([&](std::string_view call, unsigned long request) {
        return failing && call == c.call && request == c.request ? c.err : 0;
    });
    port->open();
    EXPECT_EQ(errorOf([&] { port->write(kBlock.data(), 16); }),
              "WriteFile function failed (win error code: " + std::to_string(c.err) + ")");
    ASSERT_EQ(port->isOpen(), c.staysOpen);
    EXPECT_EQ(canOpen("COM3"), !c.staysOpen);

    // Either way the next upload reaches the device: on the port left open, or after an open.
    failing = false;
    port->open();
    readUntilQuiet(com3.master.get()); // what the failed write may have handed over
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
}

INSTANTIATE_TEST_SUITE_P(Calls, WriteFaultTest, ::testing::ValuesIn(kWriteFaults),
                         [](const auto& row) { return std::string(row.param.what); });

// A driver whose output queue is full and whose poll() reports a hang-up: the device has gone.
TEST_F(SerialFaultTest, HangUpSeenByPollClosesThePort) {
    SystemCalls calls = SystemCalls::real();
    calls.write = [](int, const void*, size_t) -> ssize_t {
        errno = EAGAIN;
        return -1;
    };
    calls.poll = [](pollfd* fds, nfds_t, int) {
        fds[0].revents = POLLHUP;
        return 1;
    };
    SerialPort port(resolver(), std::move(calls));
    port.setHolderPlaces(testsupport::testPlaces());
    port.setPortName("COM3");
    port.open();
    EXPECT_EQ(errorOf([&] { port.write(kBlock.data(), 16); }),
              "WriteFile function failed (win error code: 5)");
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(canOpen("COM3"));
}

} // namespace
} // namespace serial
