#include <windows.h>

#include "native/windows_text.h"
#include "services/updater/windows_package_installer.h"

namespace hw::updater {

// msiexec by its full path in the system folder: a bare name would be looked up in the current
// folder before the system's.
std::unique_ptr<PackageInstaller> systemPackageInstaller(const std::filesystem::path&) {
    WindowsInstallerTools tools;
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) {
        tools.msiexec = native::narrow(std::wstring_view(folder, length)) + "\\msiexec.exe";
    }
    return std::make_unique<WindowsPackageInstaller>(std::move(tools));
}

}  // namespace hw::updater
