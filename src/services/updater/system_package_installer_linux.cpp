/*
 * Supplies this build's installer, a LinuxPackageInstaller given the running executable's path.
 */
#include "services/updater/linux_package_installer.h"

namespace hw::updater {

std::unique_ptr<PackageInstaller> systemPackageInstaller(
    const std::filesystem::path& runningExecutable) {
    return std::make_unique<LinuxPackageInstaller>(runningExecutable);
}

}  // namespace hw::updater
