#include <cerrno>
#include <cstring>

#include "native/os_error.h"

namespace hw::native {

OsError os_error(int code) {
    // strerror_l would need a locale object; strerror_r follows the process locale, which the
    // host sets from the environment, so the message comes in the system's language.
    char buffer[256] = {};
    const char* message = ::strerror_r(code, buffer, sizeof buffer);  // GNU variant
    return OsError{code, message != nullptr ? message : "Unknown error"};
}

OsError last_os_error() { return os_error(errno); }

}  // namespace hw::native
