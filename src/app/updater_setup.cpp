#include "app/updater_setup.h"

#include <QCoreApplication>
#include <filesystem>
#include <system_error>

#include "app/app_context.h"
#include "channel/own_page.h"
#include "services/updater/installed_folder.h"
#include "services/updater/package_installer.h"
#include "services/updater/updater_service.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// A package travels over https; plain http only to the loopback development address that
// the page's own allow-list admits, so a test cloud on this computer can publish updates.
std::function<bool(const QUrl&)> downloadRule(const AppContext& context) {
    const auto scope =
        context.authority->decide("plugin:http|fetch", CallSite{"main", kOwnOrigin}).scope;
    return [scope](const QUrl& url) {
        if (!url.isValid() || !url.userInfo().isEmpty()) return false;
        if (url.scheme() == QLatin1String("https")) return true;
        return url.scheme() == QLatin1String("http") && scope && scope->admits(url);
    };
}

void tidyInstalledFolder(const fs::path& executable) {
    std::error_code error;
    const fs::path running = fs::canonical(executable, error);
    if (error) return;
    updater::restoreInstalledFolder(updater::restartExecutable(running).parent_path());
    const auto folder = updater::installedFolderOf(executable);
    // A new version on its watched first start leaves them: its predecessor may go back.
    if (folder && !updater::firstStartReport().watched()) updater::removeReplacedFolders(*folder);
}


}  // namespace

std::unique_ptr<HostService> makeUpdaterService(ServiceEnvironment& env,
                                                std::shared_ptr<updater::UpdateHandoff> handoff) {
    const auto& settings = env.context.serviceSettings.at("updater");
    const fs::path executable = QCoreApplication::applicationFilePath().toStdString();
    tidyInstalledFolder(executable);
    handoff->refusedFile = (env.dataFolder + "/update-refused.json").toStdString();
    UpdaterOptions options{
        settings.at("endpoints").at(0).get<std::string>(),
        settings.at("pubkey").get<std::string>(),
        env.context.identity.version,
        downloadRule(env.context),
        [executable] { return updater::systemPackageInstaller(executable); },
        {},
        env.dataFolder + "/update-download",
        std::move(handoff),
        [] { updater::firstStartReport().reportHealthy(); },
    };
    return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace hw
