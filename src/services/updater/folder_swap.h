#pragma once
// Putting an unpacked program in place of the installed one by renaming folders.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace hw::updater {

// The two renames a swap is made of, behind functions so that a test can make one fail.
struct FolderRenames {
    // Swaps the names of two folders in one step (Linux renameat2 with RENAME_EXCHANGE).
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>
        exchange;
    // Gives `from` the name `to`, which is free or an empty folder.
    std::function<std::error_code(const std::filesystem::path& from,
                                  const std::filesystem::path& to)>
        rename;
};

FolderRenames systemFolderRenames();

// Puts `fresh` in place of `installed` and the previous program at `replaced`, an empty folder
// beside them. The installed name never goes missing where the file system can exchange two
// names at once; where it cannot, two renames are made, the installed folder aside first, and
// the first is undone when the second fails. A crash between the two leaves the previous
// program complete under `replaced`'s name, which the next start puts back
// (`restoreInstalledFolder`). On success, where the previous program now is (`replaced`, or
// `fresh` when only the last rename failed); else the failure text, with `installed` holding
// the program it held before and `fresh` still at its name.
std::variant<std::filesystem::path, std::string> swapFolders(
    const std::filesystem::path& installed, const std::filesystem::path& fresh,
    const std::filesystem::path& replaced, const FolderRenames& renames);

}  // namespace hw::updater
