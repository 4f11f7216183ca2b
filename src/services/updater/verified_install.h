#pragma once

#include <filesystem>
#include <string>

#include "services/updater/package_installer.h"

namespace hw::updater {

// Checks the downloaded package's signature and installs it. Where the platform allows, both
// read one open file, so what was checked is what is installed.
InstallOutcome verifyAndInstall(const std::filesystem::path& package, const std::string& version,
                                const std::string& signature, const std::string& publicKey,
                                PackageInstaller& installer);

}  // namespace hw::updater
