#pragma once

#include <QDir>
#include <QObject>
#include <QThread>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "channel/host_service.h"
#include "services/updater/package_download.h"
#include "services/updater/package_installer.h"
#include "services/updater/refused_update.h"
#include "services/updater/semantic_version.h"
#include "services/updater/update_check.h"
#include "services/updater/update_handoff.h"

namespace hw {

// What the updater is built from: the built-in updater settings, the running version, and
// the platform's ways of admitting a download address and installing a package.
struct UpdaterOptions {
    std::string endpointTemplate;  // with {{target}}, {{arch}}, {{current_version}}
    std::string publicKey;         // base64 text of the minisign public-key file
    std::string currentVersion;
    std::function<bool(const QUrl&)> downloadAdmitted;
    std::function<std::unique_ptr<updater::PackageInstaller>()> makeInstaller;
    updater::UpdateRequestLimits limits;
    // Where packages are downloaded to (made when missing); what an interrupted download left
    // there goes before the next one.
    QString downloadFolder = QDir::tempPath();
    // Told of the update put in place, and where a refused version is noted. Shared with the
    // restart that follows.
    std::shared_ptr<updater::UpdateHandoff> handoff = std::make_shared<updater::UpdateHandoff>();
    // Called once, at the page's first call: the page has loaded and its channel carries calls.
    std::function<void()> pageAnswered;
};

// "plugin:updater|check" and "plugin:updater|download_and_install": asks the update endpoint,
// streams the offered package to a private temporary folder while the page follows the
// progress, verifies its signature against the built-in key, installs it, and only then
// answers. Nothing is installed that the key did not sign, nor a package that holds another
// version than offered; such a version, and one that did not start, is not fetched again.
class UpdaterService : public HostService {
  public:
    // `session`: the connections to use; none: the program's shared session.
    explicit UpdaterService(UpdaterOptions options,
                            std::shared_ptr<http::Session> session = nullptr);
    ~UpdaterService() override;

    std::string_view name() const override { return "updater"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

  private:
    void check(Settle settle);
    void downloadAndInstall(const nlohmann::json& args, const CallContext& context, Settle settle);
    void installDownloaded(std::filesystem::path package, std::string version,
                           std::string signature, Settle settle);
    void installed(const std::string& version, updater::InstallOutcome outcome, Settle settle);
    void finish(Settle settle, CallResult result);

    UpdaterOptions options_;
    updater::SemanticVersion current_;
    std::shared_ptr<http::Session> session_;
    std::map<std::int64_t, updater::UpdateOffer> offers_;
    std::optional<updater::RefusedUpdate> refused_;
    std::int64_t nextOffer_ = 1;
    std::unique_ptr<updater::PackageDownload> download_;
    QThread* installer_ = nullptr;
    bool busy_ = false;
    QObject lifetime_;  // queued answers from the installing thread die with the service
};

inline constexpr char kUpdateBusyText[] = "an update is already being installed";
inline constexpr char kUnknownUpdateText[] = "no such update: check for updates first";

// The download folders a PackageDownload makes, "hoopwright-update-XXXXXX".
inline constexpr char kDownloadFolderPrefix[] = "hoopwright-update-";

// Removes every download folder left in `folder` by a download or an installation that was
// cut short. Never throws.
void removeDownloadLeftovers(const QString& folder);

}  // namespace hw
