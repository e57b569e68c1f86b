// The port on a pseudo-terminal: what the device side sees.
#include "serial/SerialPort.h"

#include "PtyPair.h"
#include "TestPlaces.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace serial {
namespace {

using testsupport::PtyPair;
using testsupport::readUntilQuiet;

std::string message(const char* text, int err) {
    return std::string(text) + " (win error code: " + std::to_string(err) + ")";
}

// Runs `action`, which must throw SerialError; returns its message ("" and a failure otherwise).
template <typename Action> std::string errorOf(Action&& action, int* code = nullptr) {
    try {
        action();
    } catch (const SerialError& e) {
        if (code)
            *code = e.errorCode();
        return e.what();
    }
    ADD_FAILURE() << "no SerialError";
    return {};
}

termios settingsOf(const PtyPair& pty) {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.slave.get(), &t), 0);
    return t;
}

speed_t outputSpeedOf(const PtyPair& pty) {
    const termios t = settingsOf(pty);
    return cfgetospeed(&t);
}

int exclusiveMode(const PtyPair& pty) {
    int on = -1;
    EXPECT_EQ(::ioctl(pty.slave.get(), TIOCGEXCL, &on), 0);
    return on;
}

// A block with the bytes a terminal likes to act on: NUL, LF, CR, XON, XOFF, ^C, ^D, DEL, 0xFF.
const std::string kBlock("\x00\n\r\x11\x13\x03\x04\x7f\xff\x1aKVQ\x80\x55\x20", 16);

// "COM3" and "COM4" are two pseudo-terminals ("com3" is COM3 too, as on Windows); any other name
// is a device that does not exist.
class SerialPortTest : public ::testing::Test {
protected:
    SerialPort::Resolver resolver() {
        return [this](const std::string& name) -> std::string {
            if (name == "COM3" || name == "com3")
                return com3.path;
            if (name == "COM4")
                return com4.path;
            return "/nonexistent/" + name;
        };
    }
    std::unique_ptr<SerialPort> portOn(const std::string& name) {
        auto port = std::make_unique<SerialPort>(resolver());
        port->setHolderPlaces(testsupport::testPlaces());
        port->setPortName(name);
        return port;
    }
    // Whether a second port can have the device now.
    bool canOpen(const std::string& name) {
        auto other = portOn(name);
        try {
            other->open();
        } catch (const SerialError&) {
            return false;
        }
        return true;
    }

    PtyPair com3;
    PtyPair com4;
};

TEST_F(SerialPortTest, StartsClosedAsCom1) {
    SerialPort port(resolver());
    port.setHolderPlaces(testsupport::testPlaces());
    EXPECT_EQ(port.portName(), "COM1");
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(errorOf([&] { port.open(); }), message("Unable to open com port", ENOENT));
    EXPECT_FALSE(port.isOpen());
}

TEST_F(SerialPortTest, OpenPutsTheLineInOrderWhateverItWasBefore) {
    // Leave the terminal in the worst state another program could: 7E2, hardware and software
    // flow control, line editing, echo, output processing, 115200 baud, blocking reads.
    termios dirty = settingsOf(com3);
    dirty.c_cflag =
        (dirty.c_cflag & ~(CSIZE | CLOCAL | CREAD)) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    dirty.c_iflag |= IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | INLCR | PARMRK;
    dirty.c_oflag |= OPOST | ONLCR;
    dirty.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    dirty.c_cc[VMIN] = 5;
    dirty.c_cc[VTIME] = 3;
    cfsetispeed(&dirty, B115200);
    cfsetospeed(&dirty, B115200);
    ASSERT_EQ(::tcsetattr(com3.slave.get(), TCSANOW, &dirty), 0);

    auto port = portOn("COM3");
    port->open(); // the pty has no modem lines: ENOTTY there is no failure
    ASSERT_TRUE(port->isOpen());

    const termios t = settingsOf(com3);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, 1 stop bit, no RTS/CTS";
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no XON/XOFF either way";
    EXPECT_EQ(t.c_iflag & (INPCK | ISTRIP | ICRNL | INLCR | IGNCR | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, BlockArrivesWholeAndUnchanged) {
    auto port = portOn("COM3");
    port->open();
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
}

TEST_F(SerialPortTest, OpenOnAnOpenPortLeavesItAsItIs) {
    auto port = portOn("COM3");
    port->open();
    termios t = settingsOf(com3);
    cfsetospeed(&t, B115200); // a mark that a second set-up would wipe out
    ASSERT_EQ(::tcsetattr(com3.slave.get(), TCSANOW, &t), 0);

    port->open();
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(outputSpeedOf(com3), B115200);
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
}

TEST_F(SerialPortTest, SecondPortOnTheSameDeviceIsRefused) {
    auto first = portOn("COM3");
    first->open();
    EXPECT_EQ(exclusiveMode(com3), 1) << "other programs are kept out";

    auto second = portOn("COM3");
    int code = 0;
    EXPECT_EQ(errorOf([&] { second->open(); }, &code),
              message("Unable to open com port", EWOULDBLOCK));
    EXPECT_EQ(code, EWOULDBLOCK);
    EXPECT_FALSE(second->isOpen());

    // The refused port took nothing from the first one.
    EXPECT_EQ(exclusiveMode(com3), 1);
    EXPECT_EQ(first->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);

    first->close();
    EXPECT_EQ(exclusiveMode(com3), 0) << "closing gives the device back";
    second->open();
    EXPECT_TRUE(second->isOpen());
}

TEST_F(SerialPortTest, DeviceThatAnotherProgramMadeExclusiveIsRefused) {
    ASSERT_EQ(::ioctl(com3.slave.get(), TIOCEXCL), 0);
    auto port = portOn("COM3");
    EXPECT_EQ(errorOf([&] { port->open(); }), message("Unable to open com port", EBUSY));
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(exclusiveMode(com3), 1) << "the other program's mode is not ours to clear";

    ASSERT_EQ(::ioctl(com3.slave.get(), TIOCNXCL), 0);
    port->open();
    EXPECT_TRUE(port->isOpen());
}

TEST_F(SerialPortTest, DeviceThatIsNoTerminalIsRefused) {
    struct Case {
        const char* path;
        int err;
    };
    for (const Case c : {Case{"/nonexistent/ttyS2", ENOENT}, Case{"/dev/null", ENOTTY},
                         Case{"/", EISDIR}, Case{"", ENOENT}}) {
        SerialPort port([](const std::string& name) { return name; });
        port.setHolderPlaces(testsupport::testPlaces());
        port.setPortName(c.path);
        EXPECT_EQ(errorOf([&] { port.open(); }), message("Unable to open com port", c.err))
            << "'" << c.path << "'";
        EXPECT_FALSE(port.isOpen());
    }
}

// Setting the name, from each state. The port starts on "COM3", closed or open.
struct NameCase {
    const char* what;
    bool open;
    const char* name;
    const char* error;  // the message, or nullptr
    const char* openOn; // the device the port is open on afterwards, or nullptr
    bool reopened;      // set up again (only when open on COM3 afterwards)
};

// Named rows in the test output, not a byte dump.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.what;
}

const NameCase kNameCases[] = {
    {"closed_same", false, "COM3", nullptr, nullptr, false},
    {"closed_other", false, "COM4", nullptr, nullptr, false},
    {"closed_no_device", false, "COM9", nullptr, nullptr, false},
    {"open_same", true, "COM3", nullptr, "COM3", false},
    {"open_other_case", true, "com3", nullptr, "COM3", true},
    {"open_other", true, "COM4", nullptr, "COM4", false},
    {"open_no_device", true, "COM9", "Unable to open com port (win error code: 2)", nullptr, false},
};

class SetPortNameTest : public SerialPortTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SetPortNameTest, FollowsTheRules) {
    const NameCase& c = GetParam();
    auto port = portOn("COM3");
    if (c.open) {
        port->open();
        termios t = settingsOf(com3);
        cfsetospeed(&t, B115200); // wiped out only if the port is set up again
        ASSERT_EQ(::tcsetattr(com3.slave.get(), TCSANOW, &t), 0);
    }

    if (c.error)
        EXPECT_EQ(errorOf([&] { port->setPortName(c.name); }), c.error);
    else
        port->setPortName(c.name);

    EXPECT_EQ(port->portName(), c.name) << "the new name is kept, also after a failure";
    EXPECT_EQ(port->isOpen(), c.openOn != nullptr);
    if (!c.openOn) {
        EXPECT_TRUE(canOpen("COM3")) << "COM3 is released";
        return;
    }
    const std::string on = c.openOn;
    ASSERT_EQ(port->write(kBlock.data(), 16), 16);
    const std::string onCom3 = on == "COM3" ? kBlock : "";
    const std::string onCom4 = on == "COM4" ? kBlock : "";
    EXPECT_EQ(readUntilQuiet(com3.master.get(), onCom3.size()), onCom3);
    EXPECT_EQ(readUntilQuiet(com4.master.get(), onCom4.size()), onCom4);
    EXPECT_EQ(canOpen("COM3"), on != "COM3");
    if (on == "COM3") {
        EXPECT_EQ(outputSpeedOf(com3), c.reopened ? B9600 : B115200);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetPortNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& row) { return std::string(row.param.what); });

// On a Linux pseudo-terminal, tcflow(TCOOFF) on the slave stops its output: a write takes
// nothing (EAGAIN) and poll() never reports room until TCOON. (TCOOFF on the master stops the
// other direction only.) Filling the master's buffer works too, after some 20 KB.
TEST_F(SerialPortTest, WriteOnAStoppedLineReturnsShortWhenItsTimeIsUp) {
    auto port = portOn("COM3");
    port->setWriteTimeouts({50, 5});
    port->open();
    ASSERT_EQ(::tcflow(com3.slave.get(), TCOOFF), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->write(kBlock.data(), 16), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50 + 5 * 16))
        << "gave up before its time";
    EXPECT_TRUE(port->isOpen());

    ASSERT_EQ(::tcflow(com3.slave.get(), TCOON), 0);
    EXPECT_EQ(readUntilQuiet(com3.master.get()), "") << "nothing of the timed-out block follows";
    const std::string next = "0123456789ABCDEF";
    EXPECT_EQ(port->write(next.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), next.size()), next);
}

TEST_F(SerialPortTest, WriteWaitsForAStoppedLineWithinItsTime) {
    auto port = portOn("COM3");
    port->open();
    ASSERT_EQ(::tcflow(com3.slave.get(), TCOOFF), 0);
    std::thread resume([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::tcflow(com3.slave.get(), TCOON);
    });
    const int written = port->write(kBlock.data(), 16);
    resume.join();
    EXPECT_EQ(written, 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
}

TEST_F(SerialPortTest, WriteIntoAFullDeviceReturnsWhatItTook) {
    auto port = portOn("COM3");
    port->setWriteTimeouts({100, 0});
    port->open();
    std::string data(256 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);

    const int written = port->write(data.data(), static_cast<int>(data.size()));
    ASSERT_GT(written, 0);
    ASSERT_LT(written, static_cast<int>(data.size()));
    EXPECT_EQ(readUntilQuiet(com3.master.get(), static_cast<std::size_t>(written)),
              data.substr(0, written))
        << "the count is exactly what arrived";
}

// An adapter pulled out mid-upload and plugged back in: the failed write lets the dead device
// go, so that the same name opens the new one.
TEST_F(SerialPortTest, WriteToADeviceThatHasGoneClosesThePortForTheNextOpen) {
    auto port = portOn("COM3");
    port->open();
    ASSERT_EQ(port->write(kBlock.data(), 16), 16);
    ASSERT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
    com3.master.reset();

    int code = 0;
    EXPECT_EQ(errorOf([&] { port->write(kBlock.data(), 16); }, &code),
              message("WriteFile function failed", EIO));
    EXPECT_EQ(code, EIO);
    EXPECT_FALSE(port->isOpen());
    // The terminal is hung up and answers no ioctl; its lock tells that the port let it go.
    EXPECT_EQ(::flock(com3.slave.get(), LOCK_EX | LOCK_NB), 0) << "the dead device is released";
    port->close(); // closed: nothing, and no "PurgeComm function failed"

    com3 = PtyPair(); // a new device under the same name
    port->open();
    ASSERT_TRUE(port->isOpen());
    EXPECT_EQ(port->write(kBlock.data(), 16), 16);
    EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
    EXPECT_FALSE(canOpen("COM3"));
}

TEST_F(SerialPortTest, WriteNeedsAnOpenPortAndACount) {
    auto port = portOn("COM3");
    EXPECT_EQ(errorOf([&] { port->write(kBlock.data(), 16); }),
              message("WriteFile function failed", EBADF));
    port->open();
    EXPECT_EQ(errorOf([&] { port->write(kBlock.data(), -1); }),
              message("WriteFile function failed", EINVAL));
    EXPECT_EQ(port->write(kBlock.data(), 0), 0);
    EXPECT_EQ(readUntilQuiet(com3.master.get()), "");
}

TEST_F(SerialPortTest, CloseDiscardsTheDevicesBytesAndReleasesIt) {
    auto port = portOn("COM3");
    port->close(); // closed: nothing
    port->open();
    const std::string reply = "device talks";
    ASSERT_EQ(::write(com3.master.get(), reply.data(), reply.size()),
              static_cast<ssize_t>(reply.size()));
    // The pty hands bytes over from a work queue: wait until they are all in.
    int queued = -1;
    for (int i = 0; i < 200 && queued != static_cast<int>(reply.size()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(::ioctl(com3.slave.get(), FIONREAD, &queued), 0);
    }
    ASSERT_EQ(queued, static_cast<int>(reply.size()));

    port->close();
    EXPECT_FALSE(port->isOpen());
    ASSERT_EQ(::ioctl(com3.slave.get(), FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0) << "what the device sent is discarded, never read";
    EXPECT_EQ(exclusiveMode(com3), 0);
    EXPECT_TRUE(canOpen("COM3"));
}

TEST_F(SerialPortTest, DestroyingAnOpenPortReleasesTheDevice) {
    portOn("COM3")->open();
    EXPECT_EQ(exclusiveMode(com3), 0);
    EXPECT_TRUE(canOpen("COM3"));
}

TEST(SerialErrorTest, MessageIsTheTextWithTheErrorCode) {
    const SerialError e = SerialError::make("SetCommTimeouts failed", 110);
    EXPECT_STREQ(e.what(), "SetCommTimeouts failed (win error code: 110)");
    EXPECT_EQ(e.errorCode(), 110);
}

} // namespace
} // namespace serial
