#pragma once
// Installing an update package whose signature has already been verified.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace hw::updater {

// A downloaded package whose signature was checked on `descriptor`: the installer reads the
// same open file, never the name again.
struct PackageToInstall {
    std::filesystem::path path;
    int descriptor = -1;
    std::string version;  // the offered version, which the package must hold exactly
};

// Where the previous program went, so that it can be put back should the new one not start.
// Both empty where the platform's installer keeps no previous program.
struct InstalledUpdate {
    std::filesystem::path installedFolder;
    std::filesystem::path previousFolder;
};

struct InstallFailure {
    std::string text;  // what the operator sees
    // The package itself is wrong (it holds another version than offered): fetching it again
    // would fail the same way.
    bool packageAtFault = false;
};

using InstallOutcome = std::variant<InstalledUpdate, InstallFailure>;

class PackageInstaller {
  public:
    virtual ~PackageInstaller() = default;

    // Synchronous and slow (it unpacks or runs an installer): call it off the main thread.
    virtual InstallOutcome install(const PackageToInstall& package) = 0;
};

// The installer this build uses: on Linux the package is a .tar.gz of the installed folder,
// swapped in beside the folder `runningExecutable` was started from; on Windows it is the
// program's own installer (.msi or .exe, told apart by the file's extension), run quietly.
std::unique_ptr<PackageInstaller> systemPackageInstaller(
    const std::filesystem::path& runningExecutable);

}  // namespace hw::updater
