#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

// How other programs show that they hold a serial device, beside the exclusive mode and the
// flock that the port itself checks: an open descriptor of the device, and a UUCP lock file.
namespace serial {

// Where the port looks for other programs that hold a device, and where it keeps its own lock.
struct HolderPlaces {
    // UUCP lock files: "LCK.." and the device's name, holding the PID of the program that holds
    // the device (minicom, cu, programs built on QSerialPort).
    std::string lockDir = "/var/lock";
    // One folder per process, named by its PID, with its open descriptors as links under fd/.
    std::string procDir = "/proc";
};

// "LCK.." followed by the last component of `devicePath` ("LCK..ttyUSB0" for /dev/ttyUSB0).
std::string lockFileName(const std::string& devicePath);

// A lock file as it was read: the process it names, and which file it was, so that it is
// removed only while it is still that file.
struct LockFile {
    pid_t pid = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

// The lock file at `path`, when it is one that names a process. The lock folder is open to
// every local user, so what is there is read with care: only a regular file counts (a link is
// not followed, and a FIFO or a device is neither waited on nor read). Its PID is ASCII digits
// with blanks around them (the usual ten characters and a newline; the first line of a
// QLockFile), or a binary int as older programs wrote it, believed only up to the system's
// largest PID. Nothing when the file is missing, unreadable, of another kind or names no
// process.
std::optional<LockFile> readLockFile(const std::string& path);

// The PID of readLockFile(path).
std::optional<pid_t> lockFilePid(const std::string& path);

// What became of a lock file that was to be removed.
enum class Removal {
    Removed,
    Replaced, // gone, or another file in its place, which stays
    Refused,  // still there: not ours to remove (another user's, in a folder that keeps it)
};

// Removes the lock file at `path` if it is still the file `read` (the same device and inode,
// looked at just before it goes): a lock that another program put in its place meanwhile
// stays.
Removal removeLockFile(const std::string& path, const LockFile& read);

// The lock file's text for `pid`: ten characters, right-aligned, and a newline.
std::string lockFileText(pid_t pid);

// Makes the lock file `path` for `pid`, whole or not at all: it is written under a temporary
// name of its own, made afresh (no one else can hold it beforehand), and then linked into place,
// so that no other program sees it empty or half written. False with `error` saying why
// (EEXIST: the name is taken; another: the folder is not writable).
bool writeLockFile(const std::string& path, pid_t pid, int& error);

// Whether a process other than `self` has the character device `rdev` open, among the
// processes under `procDir` whose descriptors this user may read.
bool openedByAnotherProcess(const std::string& procDir, dev_t rdev, pid_t self);

} // namespace serial
