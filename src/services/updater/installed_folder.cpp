/*
 * Finds the installed folder from the running executable and manages the hidden folders an update
 * makes beside it. These are named "." plus the folder's name plus an infix plus six unique
 * characters; prefixBeside builds the part before the six, and startsWith matches directory
 * entries against it. At start-up, a replaced folder can be put back when the installed name is
 * missing, and leftovers can be removed. restartExecutable maps a path inside a replaced folder
 * back to the installed one.
 */
#include "services/updater/installed_folder.h"

#include <system_error>
#include <vector>

namespace hw::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnpackInfix = ".new-";
constexpr const char* kReplacedInfix = ".replaced-";
constexpr std::size_t kUniqueSuffixLength = 6;  // what mkdtemp puts in place of XXXXXX

// Gives a bare name, not a path: for "/opt/tool" and ".new-" it is ".tool.new-".
fs::path prefixBeside(const fs::path& installedFolder, const char* infix) {
    fs::path name(".");
    name += installedFolder.filename();
    name += infix;
    return name;
}

bool startsWith(const fs::path& name, const fs::path& prefix) {
    return name.native().starts_with(prefix.native());
}

}  // namespace

std::optional<fs::path> installedFolderOf(const fs::path& runningExecutable) {
    std::error_code error;
    // Fails when the file is missing; links are resolved.
    const fs::path executable = fs::canonical(runningExecutable, error);
    if (error) return std::nullopt;
    // Read after a swap, the process's own path names the replaced folder, which still holds
    // a marker: the installed folder is the one the swap put in its place.
    const fs::path folder = restartExecutable(executable).parent_path();
    if (folder == folder.root_path()) return std::nullopt;  // nothing to swap a root with
    // The marker itself must be a regular file; a link to one does not count.
    if (!fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, error))) {
        return std::nullopt;
    }
    return folder;
}

fs::path unpackFolderPrefix(const fs::path& installedFolder) {
    return prefixBeside(installedFolder, kUnpackInfix);
}

fs::path replacedFolderPrefix(const fs::path& installedFolder) {
    return prefixBeside(installedFolder, kReplacedInfix);
}

void removeReplacedFolders(const fs::path& installedFolder) {
    try {
        const fs::path unpacked = unpackFolderPrefix(installedFolder);
        const fs::path replaced = replacedFolderPrefix(installedFolder);
        std::error_code error;
        std::vector<fs::path> leftovers;
        fs::directory_iterator entry(installedFolder.parent_path(), error);
        for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
            const fs::path name = entry->path().filename();
            if (!startsWith(name, unpacked) && !startsWith(name, replaced)) continue;
            // A link under such a name is not ours: removing it could not reach its target,
            // but it is left alone all the same.
            if (entry->symlink_status(error).type() != fs::file_type::directory) continue;
            // Collected first, so nothing is removed while the directory is being read.
            leftovers.push_back(entry->path());
        }
        // Errors are ignored, and the loop goes on to the next folder.
        for (const auto& folder : leftovers) fs::remove_all(folder, error);
    } catch (...) {
        // Left for the next start: a start-up never fails over an old folder.
    }
}

bool holdsProgram(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, error))) return false;
    // A link does not count, and the owner's execute bit must be set.
    const auto program = fs::symlink_status(folder / kExecutableName, error);
    return fs::is_regular_file(program) &&
           (program.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool restoreInstalledFolder(const fs::path& installedFolder) {
    try {
        std::error_code error;
        // Any entry under the installed name, even a broken link, means there is nothing to put
        // back.
        if (fs::symlink_status(installedFolder, error).type() != fs::file_type::not_found) {
            return false;
        }
        const fs::path replaced = replacedFolderPrefix(installedFolder);
        std::optional<fs::path> newest;
        fs::file_time_type newestTime;
        fs::directory_iterator entry(installedFolder.parent_path(), error);
        for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
            if (!startsWith(entry->path().filename(), replaced)) continue;
            if (entry->symlink_status(error).type() != fs::file_type::directory) continue;
            if (!holdsProgram(entry->path())) continue;
            const auto time = fs::last_write_time(entry->path(), error);
            // Only a strictly newer time wins, so among equal times the first one listed stays.
            if (!newest || time > newestTime) {
                newest = entry->path();
                newestTime = time;
            }
        }
        if (!newest) return false;
        fs::rename(*newest, installedFolder, error);
        return !error;
    } catch (...) {
        return false;
    }
}

fs::path restartExecutable(const fs::path& runningExecutable) {
    const fs::path folder = runningExecutable.parent_path();
    const fs::path::string_type name = folder.filename().native();
    const fs::path::string_type infix = fs::path(kReplacedInfix).native();
    // The last infix counts. The checks then need a leading dot, at least one name character
    // before the infix, and exactly six characters after it.
    const auto at = name.rfind(infix);
    if (name.size() < 2 || name[0] != '.' || at == fs::path::string_type::npos || at < 2 ||
        name.size() - at - infix.size() != kUniqueSuffixLength) {
        return runningExecutable;
    }
    // "/opt/.tool.replaced-a1b2c3/prog" becomes "/opt/tool/prog": at is 5, so the name is
    // characters 1 to 4.
    return folder.parent_path() / name.substr(1, at - 1) / runningExecutable.filename();
}

}  // namespace hw::updater
