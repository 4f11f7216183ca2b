/*
 * Formats an OsError as a reason text by stripping trailing blanks and line breaks from the system
 * message, then appending the numeric code.
 */
#include "native/os_error.h"

namespace hw::native {

std::string reason_text(const OsError& error) {
    std::string message = error.message;
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                                message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    return message + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace hw::native
