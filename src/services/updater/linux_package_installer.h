#pragma once

#include "services/updater/folder_swap.h"
#include "services/updater/package_installer.h"

namespace hw::updater {

// Installs a .tar.gz of the installed folder: unpacks it into a new folder beside the installed
// one, checks that it holds the program and the install marker naming exactly the offered
// version, and swaps the two folders. The
// previous folder stays until the next start (`removeReplacedFolders`), since the running
// process still executes from it. Any failure leaves the installed folder as it was and
// removes the new folder.
class LinuxPackageInstaller : public PackageInstaller {
  public:
    explicit LinuxPackageInstaller(std::filesystem::path runningExecutable,
                                   FolderRenames renames = systemFolderRenames());

    InstallOutcome install(const PackageToInstall& package) override;

  private:
    std::filesystem::path runningExecutable_;
    FolderRenames renames_;
};

// Puts the previous program back in the installed folder after the new one did not start, the
// new one going aside to be removed. None on success, else the failure text.
std::optional<std::string> putPreviousBack(const InstalledUpdate& update,
                                           const FolderRenames& renames = systemFolderRenames());

}  // namespace hw::updater
