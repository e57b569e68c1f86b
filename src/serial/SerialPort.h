#pragma once

#include "serial/DeviceHolders.h"
#include "serial/SerialError.h"
#include "serial/SystemCalls.h"
#include "serial/UniqueFd.h"

#include <functional>
#include <string>

namespace serial {

// The serial link to the device: a port name, fixed line settings (9600 baud, 8 data bits, no
// parity, 1 stop bit, raw, no flow control, DTR and RTS held off), open, a blocking write and
// close. Nothing is ever read from the port. Every failure throws SerialError. Not thread-safe:
// the owner calls it from one thread.
class SerialPort {
public:
    // Turns a port name ("COM3") into the path of its device.
    using Resolver = std::function<std::string(const std::string& portName)>;

    // The bound of one write: constant + multiplier x bytes, in milliseconds.
    struct WriteTimeouts {
        int totalConstantMs = 1000;
        int totalMultiplierMs = 100;
    };

    explicit SerialPort(Resolver resolver = defaultResolver,
                        SystemCalls calls = SystemCalls::real());
    ~SerialPort(); // closes; never throws
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "COMn" (any case; n from 1, no leading zero) gives /dev/COMn when that name exists there
    // (a link an administrator made, also when its target is missing: a missing adapter must
    // fail, not silently open another port), otherwise /dev/ttyS<n-1>. An absolute path is used
    // as it stands; any other name is taken as a device under /dev ("ttyUSB0", "pts/3").
    static std::string defaultResolver(const std::string& portName);
    // The same rule under another folder than /dev.
    static std::string resolveUnder(const std::string& deviceDir, const std::string& portName);

    const std::string& portName() const noexcept { return portName_; }
    // Equal byte for byte: nothing. Otherwise the name is stored, and an open port is closed and
    // opened again under it; a failure of either leaves the new name stored.
    void setPortName(const std::string& name);

    void setWriteTimeouts(WriteTimeouts timeouts) noexcept { timeouts_ = timeouts; }
    WriteTimeouts writeTimeouts() const noexcept { return timeouts_; }

    // Where other programs' hold on a device is looked for and this port's lock file is kept.
    // Takes effect at the next open.
    void setHolderPlaces(HolderPlaces places) { places_ = std::move(places); }
    const HolderPlaces& holderPlaces() const noexcept { return places_; }

    bool isOpen() const noexcept { return fd_.valid(); }
    // The UUCP lock file this port holds while it is open ("" when the folder was not writable).
    const std::string& lockFile() const noexcept { return lockFile_; }

    // Nothing when open. Opens the device for this port alone and applies the line settings;
    // a failure leaves the port closed, except a failure to read the modem lines, which leaves
    // it open. A device that another program holds is refused with EBUSY: one that another
    // process has open (among those whose descriptors this user may read), or one named by a
    // UUCP lock file of a live process, under the port's device name or, behind a link, the
    // name of the device it leads to. A lock file whose process has gone is removed. While
    // open, the port holds a lock file of its own under the name of the device it opened, when
    // the lock folder lets it.
    void open();

    // Writes `count` bytes and returns once they have left the driver, or when the write
    // time-out has run out; returns how many bytes went out (fewer than `count` only on a
    // time-out, which is no error). Throws on a failure of the device; when the device has gone
    // (unplugged, hung up), it is released first and the port is closed, so that the next open
    // finds it again once it is back.
    int write(const void* data, int count);

    // Nothing when closed. Discards what is queued both ways and releases the device. If
    // discarding fails, the port stays open on its device; a device that has hung up (unplugged)
    // has nothing to discard and is released.
    void close();

private:
    void release() noexcept;
    // Fails the open with EBUSY when another program holds the device; takes the lock file.
    void claimDevice(const std::string& path);
    // What a lock file's name holds, unless a live process's lock failed the open. Free:
    // nothing, or a stale lock now removed; Stays: something that names no process, or a stale
    // lock that is not ours to remove.
    enum class Found { Free, Ours, Stays };
    // Fails the open with EBUSY when `file` is a live process's lock; removes a stale one.
    Found refuseIfLocked(const std::string& file);
    // The path of the device that `fd` has open; `path` where the system does not tell.
    static std::string openedDevice(int fd, const std::string& path);
    bool processAlive(pid_t pid) const;
    [[noreturn]] void failOpen(const char* text, int err); // releases, then throws
    [[noreturn]] void failWrite(int err); // releases a device that has gone, then throws
    int pendingOutput();                  // bytes still in the driver's output queue
    bool transmitterBusy() const;         // the last bytes are still being shifted out

    Resolver resolver_;
    SystemCalls calls_;
    std::string portName_ = "COM1";
    WriteTimeouts timeouts_;
    HolderPlaces places_;
    UniqueFd fd_;
    std::string lockFile_;
    bool madeExclusive_ = false; // this port set the terminal's exclusive mode, so it clears it
};

} // namespace serial
