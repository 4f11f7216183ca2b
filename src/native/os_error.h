#pragma once

#include <string>

namespace hw::native {

// A failure the operating system reported with an error code. The page shows its text as the
// reason of a failed file or printing command, so it keeps the system's own words.
struct OsError {
    int code = 0;
    std::string message;  // the system's message for `code`, in the system's language
};

// The system's message for an error code (errno on POSIX, GetLastError() on Windows).
OsError os_error(int code);

// The error the last failed system call left behind (errno / GetLastError()).
OsError last_os_error();

// "<message> (os error <code>)", the message with trailing white space and line breaks removed.
std::string reason_text(const OsError& error);

}  // namespace hw::native
