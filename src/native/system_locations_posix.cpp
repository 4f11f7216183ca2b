/*
 * Answers POSIX locations: the temporary folder from TMPDIR or /tmp, the executable's folder from
 * /proc/self/exe, the process id, and paths joined with a slash.
 */
#include <unistd.h>

#include <cstdlib>

#include "native/system_locations.h"

namespace hw::native {

std::string temporary_folder() {
    const char* configured = std::getenv("TMPDIR");
    return configured != nullptr && *configured != '\0' ? configured : "/tmp";
}

std::optional<std::string> executable_folder() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminating NUL and cuts silently, so a length that fills the buffer may be
    // truncated and gives none.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    const auto slash = buffer.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // A program in the root, "/app", gives "/" rather than an empty string.
    return buffer.substr(0, slash == 0 ? 1 : slash);
}

long current_process_id() { return static_cast<long>(::getpid()); }

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace hw::native
