#pragma once

#include <stdexcept>
#include <string>

namespace serial {

// The texts of the port's failures, as the user sees them before the error code.
namespace messages {
inline constexpr const char* kUnableToOpen = "Unable to open com port";
inline constexpr const char* kSetupComm = "SetupComm function failed";
inline constexpr const char* kSetCommState = "SetCommState function failed";
inline constexpr const char* kSetCommTimeouts = "SetCommTimeouts failed";
inline constexpr const char* kGetCommModemStatus = "GetCommModemStatus function failed";
inline constexpr const char* kPurgeComm = "PurgeComm function failed";
inline constexpr const char* kWriteFile = "WriteFile function failed";
} // namespace messages

// A failure of the serial port. The message is what the user sees: the step's text followed by
// " (win error code: N)", N being the errno of the call that failed. The suffix keeps the form
// that users of the program know from its messages, although the number is a POSIX errno.
class SerialError : public std::runtime_error {
public:
    SerialError(const std::string& message, int errorCode)
        : std::runtime_error(message), errorCode_(errorCode) {}

    // The one place where the message is put together.
    static SerialError make(const char* text, int errorCode);

    int errorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

} // namespace serial
