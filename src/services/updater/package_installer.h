#pragma once
// Installing an update package whose signature has already been verified.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hw::updater {

class PackageInstaller {
  public:
    virtual ~PackageInstaller() = default;

    // Installs the package file: none on success, else the failure text the operator sees.
    // Synchronous and slow (it unpacks or runs an installer): call it off the main thread.
    virtual std::optional<std::string> install(const std::filesystem::path& package) = 0;
};

// The installer this build uses: on Linux the package is a .tar.gz of the installed folder,
// swapped in beside the folder `runningExecutable` was started from; on Windows it is the
// program's own installer (.msi or .exe, told apart by the file's extension), run quietly.
std::unique_ptr<PackageInstaller> systemPackageInstaller(
    const std::filesystem::path& runningExecutable);

}  // namespace hw::updater
