// A device that another program holds: by having it open, or by a UUCP lock file. And the lock
// file that the port keeps while it is open.
#include "serial/SerialPort.h"

#include "OtherProgram.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace serial {
namespace {

namespace fs = std::filesystem;
using testsupport::OtherProgram;
using testsupport::pidOfAProcessThatHasGone;
using testsupport::PtyPair;
using testsupport::readUntilQuiet;

const std::string kBusy = "Unable to open com port (win error code: " + std::to_string(EBUSY) + ")";
const std::string kBlock = "UUUUUUUUUUUUUKVQ";

std::string errorOf(SerialPort& port) {
    try {
        port.open();
    } catch (const SerialError& e) {
        return e.what();
    }
    return {};
}

std::optional<std::string> fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What is at `path`, told without opening anything that could block (a FIFO).
std::string whatIsAt(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
    case fs::file_type::not_found:
        return "nothing";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::symlink:
        return "a link to " + fs::read_symlink(path).string();
    case fs::file_type::regular:
        if (const auto size = fs::file_size(path); size > 4096)
            return "a file of " + std::to_string(size) + " bytes";
        return "a file: " + fileText(path).value_or("(unreadable)");
    default:
        return "something else";
    }
}

// Runs `step`, which must not block on anything in the lock folder: after a few seconds the
// test fails, and the FIFOs there are opened for writing so that a reader stuck on one goes on
// and the run ends.
void withinTime(const fs::path& lockDir, const std::function<void()>& step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "blocked on the lock folder";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto& entry : fs::directory_iterator(lockDir))
            if (entry.is_fifo())
                ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    done.get();
}

std::string binaryPid(pid_t pid) {
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A device folder with the administrator's link COM3 to a pseudo-terminal, a lock folder and an
// empty process folder, all temporary. The port is "COM3" there, looking at the system's /proc.
class HolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kvq-holders-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "dev");
        fs::create_directories(root / "lock");
        fs::create_directories(root / "proc");
        fs::create_symlink(com3.path, root / "dev" / "COM3");
        portLock = root / "lock" / "LCK..COM3";
        deviceLock = root / "lock" / ("LCK.." + fs::path(com3.path).filename().string());
    }
    void TearDown() override { fs::remove_all(root); }

    std::unique_ptr<SerialPort> port(SystemCalls calls = SystemCalls::real(),
                                     const std::string& procDir = "/proc") {
        const std::string dev = (root / "dev").string();
        auto p = std::make_unique<SerialPort>(
            [dev](const std::string& name) { return SerialPort::resolveUnder(dev, name); },
            std::move(calls));
        HolderPlaces places;
        places.lockDir = (root / "lock").string();
        places.procDir = procDir;
        p->setHolderPlaces(places);
        p->setPortName("COM3");
        return p;
    }
    // The port works: a block reaches the device.
    void expectWorks(SerialPort& p) {
        ASSERT_TRUE(p.isOpen());
        EXPECT_EQ(p.write(kBlock.data(), 16), 16);
        EXPECT_EQ(readUntilQuiet(com3.master.get(), kBlock.size()), kBlock);
    }
    // Refused as held by another program, or open and working.
    void expectRefusedOrWorks(SerialPort& p, bool refused) {
        if (refused) {
            EXPECT_EQ(errorOf(p), kBusy);
            EXPECT_FALSE(p.isOpen());
        } else {
            ASSERT_EQ(errorOf(p), "");
            expectWorks(p);
        }
    }
    std::string ownLockText() const { return lockFileText(::getpid()); }

    PtyPair com3;
    fs::path root;
    fs::path portLock;   // LCK..COM3
    fs::path deviceLock; // LCK.. and the pseudo-terminal's name
};

// --- a program that has the device open ------------------------------------------------------

TEST_F(HolderTest, DeviceThatAnotherProcessHasOpenIsRefused) {
    // By its own path, and by the link: the device is the same.
    for (const fs::path& opened : {fs::path(com3.path), root / "dev" / "COM3"}) {
        SCOPED_TRACE(opened.string());
        OtherProgram terminal(opened.string());
        auto p = port();
        EXPECT_EQ(errorOf(*p), kBusy);
        EXPECT_FALSE(p->isOpen());
        EXPECT_FALSE(fs::exists(deviceLock)) << "a refused port leaves no lock file";

        terminal.end();
        ASSERT_EQ(errorOf(*p), "");
        expectWorks(*p);
    }
}

TEST_F(HolderTest, OurOwnProcessIsNoHolder) {
    // The test itself keeps the pseudo-terminal open (com3.slave), as the program would not.
    auto p = port();
    ASSERT_EQ(errorOf(*p), "");
    expectWorks(*p);
}

// The processes that a folder shows, as /proc shows them: a folder per PID with links to what
// it has open under fd/.
struct ProcCase {
    const char* what;
    const char* process; // "other", "self" (our PID) or a name that is no PID
    const char* target;  // "device", "link" (the COM3 link), "other_device" (/dev/null)
    bool refused;
};

void PrintTo(const ProcCase& c, std::ostream* os) {
    *os << c.what;
}

const ProcCase kProcCases[] = {
    {"other_process_has_the_device", "other", "device", true},
    {"other_process_has_it_by_a_link", "other", "link", true},
    {"other_process_has_another_device", "other", "other_device", false},
    {"our_own_process", "self", "device", false},
    {"folder_that_is_no_process", "self-link", "device", false},
};

class ProcHolderTest : public HolderTest, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(ProcHolderTest, RefusesOnlyAnotherProcess) {
    const ProcCase& c = GetParam();
    const std::string name = std::string(c.process) == "other"  ? "4194305" // above any pid_max
                             : std::string(c.process) == "self" ? std::to_string(::getpid())
                                                                : c.process;
    const fs::path fd = root / "proc" / name / "fd";
    fs::create_directories(fd);
    const std::string target = std::string(c.target) == "device" ? com3.path
                               : std::string(c.target) == "link" ? (root / "dev" / "COM3").string()
                                                                 : "/dev/null";
    fs::create_symlink("/dev/null", fd / "0");
    fs::create_symlink(target, fd / "7");

    auto p = port(SystemCalls::real(), (root / "proc").string());
    expectRefusedOrWorks(*p, c.refused);
}

INSTANTIATE_TEST_SUITE_P(Processes, ProcHolderTest, ::testing::ValuesIn(kProcCases),
                         [](const auto& row) { return std::string(row.param.what); });

// --- UUCP lock files -------------------------------------------------------------------------

// Where the file is: under the port's name, the device's, or at the fixed temporary name that
// anyone could take beforehand ("LTMP." and our PID), where our own lock once went first.
enum class Named { Port, Device, Temporary };
enum class Pid { Live, Gone, OtherUser, Ours };
// What is there. The lock folder is open to every local user: after the forms that programs
// write come what anyone may leave there instead.
enum class Form {
    Hdb,
    Binary,
    QLockFile,
    NoPid,
    ShortText,      // four bytes of text, which as a binary int would be a PID of 174 million
    BinaryTooLarge, // a binary int above any PID the system gives
    Fifo,           // would block whoever opens it to read, until someone writes
    Folder,
    Link,  // to a live program's lock file elsewhere: not followed
    Empty, // and stays so: not a lock whose PID is still being written
    Huge,  // a gigabyte of nothing (sparse)
};
enum class Left { Unchanged, Removed, Ours };

struct LockCase {
    const char* what;
    Named named;
    Pid pid;
    Form form;
    bool refused;
    Left left;      // the file after the open
    bool ownLocked; // while open, our lock is under the device's name
};

void PrintTo(const LockCase& c, std::ostream* os) {
    *os << c.what;
}

const LockCase kLockCases[] = {
    {"live_under_the_port_name", Named::Port, Pid::Live, Form::Hdb, true, Left::Unchanged, false},
    {"live_under_the_device_name", Named::Device, Pid::Live, Form::Hdb, true, Left::Unchanged,
     false},
    {"live_binary", Named::Device, Pid::Live, Form::Binary, true, Left::Unchanged, false},
    {"live_qlockfile", Named::Port, Pid::Live, Form::QLockFile, true, Left::Unchanged, false},
    {"live_under_another_user", Named::Device, Pid::OtherUser, Form::Hdb, true, Left::Unchanged,
     false},
    {"stale_under_the_port_name", Named::Port, Pid::Gone, Form::Hdb, false, Left::Removed, true},
    {"stale_under_the_device_name", Named::Device, Pid::Gone, Form::Hdb, false, Left::Ours, true},
    {"stale_binary", Named::Device, Pid::Gone, Form::Binary, false, Left::Ours, true},
    {"ours", Named::Device, Pid::Ours, Form::Hdb, false, Left::Ours, true},
    {"naming_no_process", Named::Port, Pid::Live, Form::NoPid, false, Left::Unchanged, true},
    {"short_text", Named::Port, Pid::Live, Form::ShortText, false, Left::Unchanged, true},
    {"short_text_under_the_device_name", Named::Device, Pid::Live, Form::ShortText, false,
     Left::Unchanged, false},
    {"binary_above_any_pid", Named::Device, Pid::Live, Form::BinaryTooLarge, false, Left::Unchanged,
     false},
    {"fifo_under_the_port_name", Named::Port, Pid::Live, Form::Fifo, false, Left::Unchanged, true},
    {"fifo_under_the_device_name", Named::Device, Pid::Live, Form::Fifo, false, Left::Unchanged,
     false},
    {"folder", Named::Port, Pid::Live, Form::Folder, false, Left::Unchanged, true},
    {"link_to_a_live_lock", Named::Port, Pid::Live, Form::Link, false, Left::Unchanged, true},
    {"empty", Named::Device, Pid::Live, Form::Empty, false, Left::Unchanged, false},
    {"huge", Named::Port, Pid::Live, Form::Huge, false, Left::Unchanged, true},
    {"temporary_name_taken_by_a_file", Named::Temporary, Pid::Live, Form::Hdb, false,
     Left::Unchanged, true},
    {"temporary_name_taken_by_a_folder", Named::Temporary, Pid::Live, Form::Folder, false,
     Left::Unchanged, true},
    {"temporary_name_taken_by_a_fifo", Named::Temporary, Pid::Live, Form::Fifo, false,
     Left::Unchanged, true},
};

class LockFileTest : public HolderTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockFileTest, LiveLockRefusesStaleLockGoes) {
    const LockCase& c = GetParam();
    OtherProgram minicom; // holds the lock, not the device
    pid_t pid = minicom.pid();
    if (c.pid == Pid::Gone || c.pid == Pid::OtherUser)
        pid = pidOfAProcessThatHasGone();
    if (c.pid == Pid::Ours)
        pid = ::getpid();
    const fs::path file = c.named == Named::Port ? portLock
                          : c.named == Named::Device
                              ? deviceLock
                              : root / "lock" / ("LTMP." + std::to_string(::getpid()));
    switch (c.form) {
    case Form::Hdb:
        writeFile(file, lockFileText(pid));
        break;
    case Form::Binary:
        writeFile(file, binaryPid(pid));
        break;
    case Form::QLockFile:
        writeFile(file, std::to_string(pid) + "\nminicom\nhost\n");
        break;
    case Form::NoPid:
        writeFile(file, "in use\n");
        break;
    case Form::ShortText:
        writeFile(file, "abc\n");
        break;
    case Form::BinaryTooLarge:
        writeFile(file, binaryPid(4194305)); // PID_MAX_LIMIT + 1
        break;
    case Form::Fifo:
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        break;
    case Form::Folder:
        fs::create_directory(file);
        break;
    case Form::Link:
        writeFile(root / "elsewhere", lockFileText(pid));
        fs::create_symlink(root / "elsewhere", file);
        break;
    case Form::Empty:
        writeFile(file, "");
        break;
    case Form::Huge:
        writeFile(file, "");
        fs::resize_file(file, std::uintmax_t{1} << 30);
        break;
    }
    const std::string before = whatIsAt(file);

    // A process of another user: the signal is not ours to send, yet it is there.
    SystemCalls calls = SystemCalls::real();
    if (c.pid == Pid::OtherUser) {
        calls.kill = [pid](pid_t target, int) {
            errno = target == pid ? EPERM : ESRCH;
            return -1;
        };
    }
    auto p = port(calls);
    withinTime(root / "lock", [&] { expectRefusedOrWorks(*p, c.refused); });

    switch (c.left) {
    case Left::Unchanged:
        EXPECT_EQ(whatIsAt(file), before);
        break;
    case Left::Removed:
        EXPECT_EQ(whatIsAt(file), "nothing");
        break;
    case Left::Ours:
        EXPECT_EQ(whatIsAt(file), "a file: " + ownLockText());
        break;
    }
    if (c.refused) {
        EXPECT_EQ(fs::exists(deviceLock), c.named == Named::Device) << "no lock of ours is left";
        return;
    }
    if (!c.ownLocked) {
        // The name is taken by something that names no process: it is left alone, and the port
        // does without a lock file of its own.
        EXPECT_EQ(p->lockFile(), "");
        withinTime(root / "lock", [&] { p->close(); });
        EXPECT_EQ(whatIsAt(file), before);
        return;
    }
    EXPECT_EQ(p->lockFile(), deviceLock.string());
    EXPECT_EQ(whatIsAt(deviceLock), "a file: " + ownLockText()) << "ours, while open";
    p->close();
    EXPECT_EQ(whatIsAt(deviceLock), "nothing") << "gone with the close";
    EXPECT_EQ(whatIsAt(file), c.left == Left::Unchanged ? before : "nothing");
}

INSTANTIATE_TEST_SUITE_P(Files, LockFileTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_F(HolderTest, PortOpensOnceTheLockHolderHasGone) {
    auto minicom = std::make_unique<OtherProgram>();
    writeFile(deviceLock, lockFileText(minicom->pid()));
    auto p = port();
    EXPECT_EQ(errorOf(*p), kBusy);

    minicom.reset(); // ended without removing its lock, as a crash leaves it
    ASSERT_EQ(errorOf(*p), "");
    expectWorks(*p);
    EXPECT_EQ(fileText(deviceLock), ownLockText());
}

// --- the port's own lock file ----------------------------------------------------------------

TEST_F(HolderTest, OwnLockLivesAsLongAsThePortIsOpen) {
    auto p = port();
    p->open();
    // Under the name of the device that the link leads to, ten characters and a newline.
    EXPECT_EQ(p->lockFile(), deviceLock.string());
    EXPECT_EQ(fileText(deviceLock), ownLockText());
    EXPECT_EQ(ownLockText().size(), 11u);
    EXPECT_FALSE(fs::exists(portLock));
    // Another program that respects lock files stays out.
    EXPECT_EQ(lockFilePid(deviceLock.string()), ::getpid());

    p->close();
    EXPECT_FALSE(fs::exists(deviceLock));
    EXPECT_EQ(p->lockFile(), "");

    // Released with the port by its destruction, and by a failure of the open after the lock
    // was taken.
    p->open();
    ASSERT_TRUE(fs::exists(deviceLock));
    p.reset();
    EXPECT_FALSE(fs::exists(deviceLock));

    SystemCalls refusing = SystemCalls::real();
    refusing.tcgetattr = [](int, termios*) {
        errno = EIO;
        return -1;
    };
    auto failing = port(refusing);
    EXPECT_EQ(errorOf(*failing), "SetupComm function failed (win error code: 5)");
    EXPECT_FALSE(fs::exists(deviceLock));
    EXPECT_EQ(fs::directory_iterator(root / "lock"), fs::directory_iterator())
        << "nothing else is left in the lock folder";
}

// Whatever took our lock's place while the port was open stays at the close, and the close
// does not wait on it.
TEST_F(HolderTest, WhatTookOurLocksPlaceIsLeftAtClose) {
    OtherProgram other;
    const struct {
        const char* what;
        std::function<void()> put;
    } cases[] = {
        {"another program's lock", [&] { writeFile(deviceLock, lockFileText(other.pid())); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(deviceLock.c_str(), 0644), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = port();
        p->open();
        fs::remove(deviceLock);
        c.put();
        const std::string before = whatIsAt(deviceLock);
        withinTime(root / "lock", [&] { p->close(); });
        EXPECT_EQ(whatIsAt(deviceLock), before);
        fs::remove(deviceLock);
    }
}

// Another program may act between two steps of the open. `during` runs when the open asks
// whether the process that a stale lock names is still there.
class HolderRaceTest : public HolderTest {
protected:
    // A port that, when it asks whether a process named in `during` is still there, lets
    // that step run first.
    std::unique_ptr<SerialPort> portWhere(std::map<pid_t, std::function<void()>> during) {
        SystemCalls calls = SystemCalls::real();
        calls.kill = [during = std::move(during)](pid_t target, int signal) {
            if (const auto step = during.find(target); step != during.end())
                step->second();
            return ::kill(target, signal);
        };
        return port(calls);
    }
    // A lock file for `pid`, moved into place at once as programs do.
    void putLock(const fs::path& at, pid_t pid) {
        writeFile(root / "incoming", lockFileText(pid));
        fs::rename(root / "incoming", at);
    }

    OtherProgram minicom;
    const pid_t gone = pidOfAProcessThatHasGone();
    const pid_t alsoGone = pidOfAProcessThatHasGone();
};

TEST_F(HolderRaceTest, StaleLockThatALiveOneReplacedStays) {
    for (const fs::path& name : {portLock, deviceLock}) {
        SCOPED_TRACE(name.filename().string());
        putLock(name, gone);
        auto p = portWhere({{gone, [&] { putLock(name, minicom.pid()); }}});
        EXPECT_EQ(errorOf(*p), kBusy);
        EXPECT_EQ(whatIsAt(name), "a file: " + lockFileText(minicom.pid()));
        fs::remove(name);
    }
}

TEST_F(HolderRaceTest, LockThatTookOurNameIsRemovedOnlyWhileStale) {
    // While the stale lock under the device's name is looked at, another stale one takes its
    // place, so that ours cannot go in; while that one is looked at, a live one takes its place.
    ASSERT_NE(gone, alsoGone);
    putLock(deviceLock, gone);
    auto p = portWhere({{gone, [&] { putLock(deviceLock, alsoGone); }},
                        {alsoGone, [&] { putLock(deviceLock, minicom.pid()); }}});
    EXPECT_EQ(errorOf(*p), kBusy);
    EXPECT_EQ(whatIsAt(deviceLock), "a file: " + lockFileText(minicom.pid()));
}

TEST_F(HolderRaceTest, PortNameLockedWhileOursWentInRefuses) {
    // The port's name was looked at before the stale lock under the device's name was.
    putLock(deviceLock, gone);
    auto p = portWhere({{gone, [&] { putLock(portLock, minicom.pid()); }}});
    EXPECT_EQ(errorOf(*p), kBusy);
    EXPECT_FALSE(p->isOpen());
    EXPECT_EQ(whatIsAt(portLock), "a file: " + lockFileText(minicom.pid()));
    EXPECT_EQ(whatIsAt(deviceLock), "nothing") << "ours went again with the refusal";
}

TEST_F(HolderTest, LockWhosePidIsStillBeingWrittenIsWaitedFor) {
    // Made empty first, as some programs do, and its PID written a moment later.
    OtherProgram minicom;
    writeFile(deviceLock, "");
    auto writer = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writeFile(deviceLock, lockFileText(minicom.pid()));
    });
    auto p = port();
    EXPECT_EQ(errorOf(*p), kBusy);
    writer.get();
    EXPECT_EQ(whatIsAt(deviceLock), "a file: " + lockFileText(minicom.pid()));
}

TEST_F(HolderTest, LockIsNamedAfterTheDeviceThatWasOpened) {
    // The link is pointed at another device right after the open: the lock still names the
    // device that the port has.
    PtyPair com4;
    SystemCalls calls = SystemCalls::real();
    const fs::path link = root / "dev" / "COM3";
    calls.open = [&](const char* path, int flags) {
        const int fd = ::open(path, flags);
        fs::remove(link);
        fs::create_symlink(com4.path, link);
        return fd;
    };
    auto p = port(calls);
    ASSERT_EQ(errorOf(*p), "");
    EXPECT_EQ(p->lockFile(), deviceLock.string());
    EXPECT_EQ(whatIsAt(deviceLock), "a file: " + ownLockText());
    expectWorks(*p);
}

TEST_F(HolderTest, PortOpensWithoutALockWhereNoneCanBeWritten) {
    fs::remove(root / "lock");
    auto p = port();
    ASSERT_EQ(errorOf(*p), "");
    EXPECT_EQ(p->lockFile(), "");
    expectWorks(*p);
}

// The lock folder is shared, with the sticky bit: a stale lock of another user's is not ours to
// remove, and one that this user may not read names no process to it. Either is left, and the
// port opens without a lock of its own under that name, as it does where the folder takes none.
// Opened by a child process under an unprivileged user; the test needs root to make the files
// of two users.
TEST_F(HolderTest, LockOfAnotherUserThatCannotBeTakenAwayIsLeftAndThePortOpens) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as two users";
    const uid_t nobody = 65534;
    fs::permissions(root, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    fs::permissions(root / "lock", fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(::chmod(com3.path.c_str(), 0666), 0);
    OtherProgram minicom;
    const struct {
        const char* what;
        pid_t pid;
        mode_t mode;
    } files[] = {
        {"stale", pidOfAProcessThatHasGone(), 0644},
        {"unreadable", minicom.pid(), 0600},
    };
    for (const auto& file : files) {
        for (const fs::path& name : {portLock, deviceLock}) {
            SCOPED_TRACE(std::string(file.what) + " " + name.filename().string());
            // A child that ended without closing its port left its lock behind.
            fs::remove(portLock);
            fs::remove(deviceLock);
            const std::string text = lockFileText(file.pid);
            writeFile(name, text); // root's
            ASSERT_EQ(::chmod(name.c_str(), file.mode), 0);
            auto p = port(SystemCalls::real(), (root / "proc").string());
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // 0: open, with a lock of its own under the device's name exactly when it could
                // write one there; 1: refused; 2: something else went wrong.
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(2);
                const std::string error = errorOf(*p);
                if (error == kBusy)
                    ::_exit(1);
                const std::string expected = name == deviceLock ? "" : deviceLock.string();
                ::_exit(error.empty() && p->isOpen() && p->lockFile() == expected ? 0 : 2);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused as held; 2: not open as expected";
            EXPECT_EQ(whatIsAt(name), "a file: " + text);
            ::ioctl(com3.slave.get(), TIOCNXCL); // the child ended without closing the port
        }
    }
}

// --- reading lock files ----------------------------------------------------------------------

TEST(LockFilePidTest, ReadsTheFormsProgramsWrite) {
    // PIDs run below this number.
    pid_t maxPid = 32768;
    std::ifstream("/proc/sys/kernel/pid_max") >> maxPid;
    struct Case {
        const char* what;
        std::string text;
        std::optional<pid_t> pid;
    };
    const Case cases[] = {
        {"ten characters and a newline", "      1234\n", 1234},
        {"ten digits", "2147483647\n", 2147483647},
        {"no padding, no newline", "1234", 1234},
        {"blanks both sides", " \t 77 \n", 77},
        {"QLockFile", "1234\nminicom\nhost\n", 1234},
        {"binary", binaryPid(12345), 12345}, // its bytes begin with "90"
        {"binary, small", binaryPid(7), 7},
        {"four ASCII characters", "123\n", 123},
        {"empty", "", std::nullopt},
        {"blanks only", "          \n", std::nullopt},
        {"words", "in use\n", std::nullopt},
        {"digits then words", "12ab\n", std::nullopt},
        {"negative", "     -1234\n", std::nullopt},
        {"zero", "         0\n", std::nullopt},
        {"too large", "99999999999\n", std::nullopt},
        {"binary zero", binaryPid(0), std::nullopt},
        {"four bytes of text", "abc\n", std::nullopt},
        {"binary above any PID", binaryPid(4194305), std::nullopt},
        {"binary, the system's largest PID", binaryPid(maxPid - 1), maxPid - 1},
        {"binary, above the system's largest PID", binaryPid(maxPid), std::nullopt},
    };
    std::string pattern = (fs::temp_directory_path() / "kvq-lockpid-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    for (const Case& c : cases) {
        const fs::path file = dir / "LCK..ttyS0";
        writeFile(file, c.text);
        EXPECT_EQ(lockFilePid(file.string()), c.pid) << c.what;
    }
    EXPECT_EQ(lockFilePid((dir / "LCK..missing").string()), std::nullopt);
    fs::remove_all(dir);
}

TEST(LockFileNameTest, IsTheDevicesLastName) {
    EXPECT_EQ(lockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(lockFileName("/dev/COM1"), "LCK..COM1");
    EXPECT_EQ(lockFileName("/dev/pts/3"), "LCK..3");
    EXPECT_EQ(lockFileText(1234), "      1234\n");
}

} // namespace
} // namespace serial
