#include "services/updater/minisign.h"
#include "services/updater/verified_install.h"

namespace hw::updater {

// The system's installer reads the package by its name after the check.
InstallOutcome verifyAndInstall(const std::filesystem::path& package, const std::string& version,
                                const std::string& signature, const std::string& publicKey,
                                PackageInstaller& installer) {
    if (auto failure = verifyMinisignFile(package, signature, publicKey)) {
        return InstallFailure{std::move(*failure)};
    }
    return installer.install({package, -1, version});
}

}  // namespace hw::updater
