/*
 * Verifies and installs a downloaded package through one descriptor opened read-only. The
 * signature check and the installer read that same open file, so a replaced path name cannot
 * change what is installed after the check. The descriptor is closed whichever way the check or
 * the installation ends.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "services/updater/minisign.h"
#include "services/updater/verified_install.h"

namespace hw::updater {

InstallOutcome verifyAndInstall(const std::filesystem::path& package, const std::string& version,
                                const std::string& signature, const std::string& publicKey,
                                PackageInstaller& installer) {
    // O_NOFOLLOW fails the open when the last path component is a link. O_CLOEXEC keeps the
    // descriptor from passing to processes the installer starts.
    const int descriptor = ::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        // errno is read right after the failed open, before any other call can change it.
        return InstallFailure{"update signature: cannot read the downloaded file: " +
                              std::generic_category().message(errno)};
    }
    // Computed in a lambda so that its two returns meet at the single close below.
    auto outcome = [&]() -> InstallOutcome {
        if (auto failure = verifyMinisignOpenFile(descriptor, signature, publicKey)) {
            return InstallFailure{std::move(*failure)};
        }
        // Reached only after the signature over this descriptor's content checked out.
        return installer.install({package, descriptor, version});
    }();
    ::close(descriptor);
    return outcome;
}

}  // namespace hw::updater
