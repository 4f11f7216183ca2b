#pragma once
// What an installed update leaves for the restart that follows it: the restart starts the new
// program and watches it, and needs to know what to put back should it not start.

#include <filesystem>
#include <optional>
#include <string>

#include "services/updater/package_installer.h"

namespace hw::updater {

struct InstalledSwitch {
    InstalledUpdate folders;
    std::string version;          // the version now installed
    std::string previousVersion;  // the running one, put back should the new one not start
};

struct UpdateHandoff {
    std::optional<InstalledSwitch> installed;  // set by the updater once an update is in place
    std::filesystem::path refusedFile;         // where a version that did not start is noted
};

}  // namespace hw::updater
