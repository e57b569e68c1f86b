/*
 * Builds each SerialError message by appending the failing call's error code to the step's text.
 */
#include "serial/SerialError.h"

namespace serial {

SerialError SerialError::make(const char* text, int errorCode) {
    return SerialError(std::string(text) + " (win error code: " + std::to_string(errorCode) + ")",
                       errorCode);
}

} // namespace serial
