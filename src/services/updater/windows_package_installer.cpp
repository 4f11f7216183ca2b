/*
 * Runs a downloaded Windows installer package without its screens and turns the way it ended into
 * a failure text or success. The package path is made absolute, and the lower-cased extension
 * chooses between msiexec for .msi and the package itself for .exe. Any other extension is refused
 * before anything runs. A start failure or a nonzero exit code becomes the failure text, and
 * success installs no folders of its own.
 */
#include "services/updater/windows_package_installer.h"

#include <algorithm>
#include <cctype>

#include "native/child_process.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;

// u8string holds char8_t, so its bytes are copied unchanged into a std::string.
std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

// ".MSI" gives ".msi". The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowerExtension(const fs::path& package) {
    std::string extension = utf8(package.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

WindowsPackageInstaller::WindowsPackageInstaller(WindowsInstallerTools tools)
    : tools_(std::move(tools)) {}

// Returns an empty InstalledUpdate on success, since the system's installer handles the files.
InstallOutcome WindowsPackageInstaller::install(const PackageToInstall& package) {
    if (auto failure = runInstaller(package.path)) return InstallFailure{std::move(*failure)};
    return InstalledUpdate{};
}

std::optional<std::string> WindowsPackageInstaller::runInstaller(const fs::path& package) {
    // Absolute, so that a bare file name is never looked up on the search path.
    std::error_code unknown;
    // On failure the error code is set and the path is used as given.
    const fs::path absolute = fs::absolute(package, unknown);
    const std::string path = utf8(unknown ? package : absolute);
    const std::string extension = lowerExtension(package);
    native::ChildCommand command;
    if (extension == ".msi") {
        // /i installs the package, /quiet hides every screen and /norestart keeps the machine from
        // restarting.
        command = {tools_.msiexec, {"/i", path, "/quiet", "/norestart"}};
    } else if (extension == ".exe") {
        // The setup program is run directly with its silent switch.
        command = {path, {"/S"}};
    } else {
        return "the package is no installer (.msi or .exe): " + utf8(package.filename());
    }
    const auto ended = native::run_and_wait(command);
    if (const auto* error = std::get_if<native::OsError>(&ended)) {
        return "cannot start the installer: " + native::reason_text(*error);
    }
    // A result that is not an OsError is the exit code.
    const int code = std::get<int>(ended);
    if (code != 0) return "the installer ended with code " + std::to_string(code);
    return std::nullopt;
}

}  // namespace hw::updater
