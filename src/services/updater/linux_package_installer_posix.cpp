#include "services/updater/linux_package_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <variant>

#include "native/os_error.h"
#include "services/updater/installed_folder.h"
#include "services/updater/package_unpack.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;

std::string lastReason() { return native::reason_text(native::last_os_error()); }

// A new folder "<prefix>XXXXXX" beside the installed one, open to its owner only until the
// swap, or the failure text.
std::variant<fs::path, std::string> makeFolderBeside(const fs::path& installed,
                                                     const fs::path& prefix) {
    std::string name = (installed.parent_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        return "cannot create a folder beside " + installed.string() + ": " + lastReason();
    }
    return fs::path(name);
}

// Removes the folder when the installation fails before it is handed over.
class FolderCleanup {
  public:
    explicit FolderCleanup(fs::path folder) : folder_(std::move(folder)) {}
    ~FolderCleanup() {
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    FolderCleanup(const FolderCleanup&) = delete;
    FolderCleanup& operator=(const FolderCleanup&) = delete;
    void release() { folder_.clear(); }

  private:
    fs::path folder_;
};

std::optional<std::string> checkProgramFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, error))) {
        return std::string("the package holds no ") + kInstallMarker;
    }
    if (!holdsProgram(folder)) {
        return std::string("the package holds no ") + kExecutableName + " program";
    }
    return std::nullopt;
}

// The version the package's marker names, none when it names none: the marker came out of the
// signed bytes, so this is what the publisher signed, whatever the update server called it.
std::optional<std::string> markedVersion(const fs::path& folder) {
    constexpr qint64 kMaxMarkerBytes = 64 * 1024;
    QFile marker(QString::fromStdString((folder / kInstallMarker).string()));
    if (!marker.open(QIODevice::ReadOnly) || marker.size() > kMaxMarkerBytes) return std::nullopt;
    const QJsonValue version =
        QJsonDocument::fromJson(marker.readAll()).object().value(QLatin1String("version"));
    if (!version.isString()) return std::nullopt;
    return version.toString().toStdString();
}

// The new folder takes the installed folder's permissions, and its content reaches the disk
// before the swap, so that a power cut after it cannot leave a half-written program in place.
std::optional<std::string> settleFolder(const fs::path& folder, const fs::path& installed) {
    struct stat previous {};
    if (::stat(installed.c_str(), &previous) != 0 ||
        ::chmod(folder.c_str(), previous.st_mode & 07777) != 0) {
        return "cannot set the new folder's permissions: " + lastReason();
    }
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return "cannot open the new folder: " + lastReason();
    const bool synced = ::syncfs(descriptor) == 0;
    const auto reason = synced ? std::string() : lastReason();
    ::close(descriptor);
    if (!synced) return "cannot write the new folder to disk: " + reason;
    return std::nullopt;
}

}  // namespace

LinuxPackageInstaller::LinuxPackageInstaller(fs::path runningExecutable, FolderRenames renames)
    : runningExecutable_(std::move(runningExecutable)), renames_(std::move(renames)) {}

std::optional<std::string> putPreviousBack(const InstalledUpdate& update,
                                           const FolderRenames& renames) {
    const auto& installed = update.installedFolder;
    // Aside under the unpack folder's name: should a crash come between the two renames, the
    // next start puts back the previous program, never this one.
    const auto aside = makeFolderBeside(installed, unpackFolderPrefix(installed));
    if (const auto* failure = std::get_if<std::string>(&aside)) return *failure;
    const auto& placeholder = std::get<fs::path>(aside);
    const auto swapped = swapFolders(installed, update.previousFolder, placeholder, renames);
    if (const auto* failure = std::get_if<std::string>(&swapped)) {
        std::error_code ignored;
        fs::remove(placeholder, ignored);
        return *failure;
    }
    removeReplacedFolders(installed);
    return std::nullopt;
}

InstallOutcome LinuxPackageInstaller::install(const PackageToInstall& package) {
    const auto installed = installedFolderOf(runningExecutable_);
    if (!installed) {
        return InstallFailure{
            "this copy of the program does not run from an installed folder (" +
            runningExecutable_.parent_path().string() + " has no " + kInstallMarker +
            "): updates are installed only into an installed copy"};
    }

    const auto unpacked = makeFolderBeside(*installed, unpackFolderPrefix(*installed));
    if (const auto* failure = std::get_if<std::string>(&unpacked)) return InstallFailure{*failure};
    const auto& fresh = std::get<fs::path>(unpacked);
    FolderCleanup freshCleanup(fresh);

    if (auto failure = unpackPackage(package.descriptor, fresh)) return InstallFailure{*failure};
    if (auto failure = checkProgramFolder(fresh)) return InstallFailure{*failure, true};
    const auto marked = markedVersion(fresh);
    if (!marked) {
        return InstallFailure{std::string("the package's ") + kInstallMarker + " names no version",
                              true};
    }
    if (*marked != package.version) {
        return InstallFailure{
            "the package holds version " + *marked + ", not the offered " + package.version, true};
    }
    if (auto failure = settleFolder(fresh, *installed)) return InstallFailure{*failure};

    const auto aside = makeFolderBeside(*installed, replacedFolderPrefix(*installed));
    if (const auto* failure = std::get_if<std::string>(&aside)) return InstallFailure{*failure};
    const auto& replaced = std::get<fs::path>(aside);
    auto swapped = swapFolders(*installed, fresh, replaced, renames_);
    if (auto* failure = std::get_if<std::string>(&swapped)) {
        std::error_code ignored;
        fs::remove(replaced, ignored);  // the empty placeholder; never a folder with content
        return InstallFailure{std::move(*failure)};
    }
    freshCleanup.release();
    return InstalledUpdate{*installed, std::get<fs::path>(swapped)};
}

}  // namespace hw::updater
