#pragma once

#include "services/updater/package_installer.h"

namespace hw::updater {

// Where the Windows installer service is. The default is the system's; tests point it at a
// stand-in program.
struct WindowsInstallerTools {
    std::string msiexec = "msiexec";
};

// Runs the program's own installer without its screens and waits for its end: an .msi through
// msiexec (quiet, no restart), an .exe setup with its silent switch. Exit code 0 is success.
class WindowsPackageInstaller : public PackageInstaller {
  public:
    explicit WindowsPackageInstaller(WindowsInstallerTools tools = {});

    // The installer reads the package by its name, after the signature check.
    InstallOutcome install(const PackageToInstall& package) override;

    // None on success, else the failure text.
    std::optional<std::string> runInstaller(const std::filesystem::path& package);

  private:
    WindowsInstallerTools tools_;
};

}  // namespace hw::updater
