#include "services/updater/folder_swap.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "native/os_error.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;

std::error_code lastError() { return {errno, std::generic_category()}; }

std::string reasonOf(const std::error_code& error) {
    return native::reason_text(native::os_error(error.value()));
}

}  // namespace

FolderRenames systemFolderRenames() {
    return {
        [](const fs::path& first, const fs::path& second) {
            return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                               RENAME_EXCHANGE) == 0
                       ? std::error_code()
                       : lastError();
        },
        [](const fs::path& from, const fs::path& to) {
            return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : lastError();
        },
    };
}

std::variant<fs::path, std::string> swapFolders(const fs::path& installed, const fs::path& fresh,
                                                const fs::path& replaced,
                                                const FolderRenames& renames) {
    if (!renames.exchange(fresh, installed)) {
        // The previous program now sits under the unpack folder's name; should this rename
        // fail, the next start removes it under that name just the same.
        if (renames.rename(fresh, replaced)) return fresh;
        return replaced;
    }
    // A file system without the one-step exchange: two renames, with a moment between them in
    // which the installed name is missing.
    if (const auto error = renames.rename(installed, replaced)) {
        return "cannot move the installed program aside: " + reasonOf(error);
    }
    if (const auto error = renames.rename(fresh, installed)) {
        std::string text = "cannot move the new program into place: " + reasonOf(error);
        if (const auto undo = renames.rename(replaced, installed)) {
            text += "; the previous program stays at " + replaced.string() +
                    " and could not be put back: " + reasonOf(undo);
        }
        return text;
    }
    return replaced;
}

}  // namespace hw::updater
