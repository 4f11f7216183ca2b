/*
 * Creates the missing folders from the root down, each restricted to its owner, and stops at the
 * first folder that already exists.
 */
#include "services/updater/private_folder.h"

#include <system_error>

namespace hw::updater {

bool makePrivateFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_directory(folder, error)) return true;
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !makePrivateFolder(folder.parent_path())) {
        return false;
    }
    // A folder that appears here meanwhile still counts as made.
    if (!fs::create_directory(folder, error) && !fs::is_directory(folder, error)) return false;
    fs::permissions(folder, fs::perms::owner_all, error);
    return !error;
}

}  // namespace hw::updater
