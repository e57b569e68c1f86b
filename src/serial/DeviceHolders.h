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

// The PID that a lock file names: ASCII digits with blanks around them (the usual ten
// characters and a newline; the first line of a QLockFile), or a binary int as older programs
// wrote it. Nothing when the file is missing or unreadable, or names no process.
std::optional<pid_t> lockFilePid(const std::string& path);

// The lock file's text for `pid`: ten characters, right-aligned, and a newline.
std::string lockFileText(pid_t pid);

// Makes the lock file `path` for `pid`, whole or not at all: it is written under another name
// and then linked into place, so that no other program sees it empty or half written. False
// when the name is taken or the folder is not writable (errno says which).
bool writeLockFile(const std::string& path, pid_t pid);

// Whether a process other than `self` has the character device `rdev` open, among the
// processes under `procDir` whose descriptors this user may read.
bool openedByAnotherProcess(const std::string& procDir, dev_t rdev, pid_t self);

} // namespace serial
