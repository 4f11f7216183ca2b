/*
 * Answers the same locations through the Windows API, narrowing its UTF-16 results to UTF-8 and
 * joining paths with a backslash.
 */
#include <windows.h>

#include "native/system_locations.h"
#include "native/windows_text.h"

namespace hw::native {

std::string temporary_folder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    // A length of 0, the failure case, gives an empty string.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return narrow(std::wstring_view(buffer, length));
}

std::optional<std::string> executable_folder() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length equal to the buffer size means the path was cut, so the answer is none.
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    buffer.resize(length);
    const auto cut = buffer.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return std::nullopt;
    return narrow(buffer.substr(0, cut));
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

std::string join_path(const std::string& folder, const std::string& name) {
    // A folder that already ends in either separator gets no second one: "C:\Temp\" and "x" give
    // "C:\Temp\x".
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
}

}  // namespace hw::native
