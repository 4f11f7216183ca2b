/*
 * Turns a Windows error code into an OsError by asking FormatMessageW for the system's text in the
 * default language, then narrowing it to UTF-8.
 */
#include <windows.h>

#include "native/os_error.h"
#include "native/windows_text.h"

namespace hw::native {

OsError os_error(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code with no system message gets the fixed fallback text.
    std::string message = length > 0 ? narrow(std::wstring_view(buffer, length)) : "Unknown error";
    if (buffer != nullptr) LocalFree(buffer);
    return OsError{code, message};
}

OsError last_os_error() { return os_error(static_cast<int>(GetLastError())); }

}  // namespace hw::native
