#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include "native/file_system.h"
#include "native/os_error.h"
#include "native/windows_text.h"
#include "services/store/owner_only_file.h"

namespace hw {

// The data folder lies in %APPDATA%, inside the user's own profile: a file made there
// inherits the profile's permissions, which admit the user (with the system and the
// administrators) and nobody else. So nothing beyond that is set or checked here.

OwnerOnlyRead read_owner_only(const std::string& path) {
    const std::filesystem::path file(native::widen(path));
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return OwnerOnlyMissing{};
    std::ifstream in(file, std::ios::binary);
    if (!in) return OwnerOnlyFailed{path + ": cannot be opened"};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> write_owner_only(const std::string& path, const std::string& content) {
    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(native::widen(path)).parent_path(),
                                        created);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    if (auto error = native::write_file_replacing(path, std::span(bytes, content.size()))) {
        return path + ": " + native::reason_text(*error);
    }
    return std::nullopt;
}

std::optional<std::string> remove_owner_only(const std::string& path) {
    if (auto error = native::remove_file(path)) return path + ": " + native::reason_text(*error);
    return std::nullopt;
}

}  // namespace hw
