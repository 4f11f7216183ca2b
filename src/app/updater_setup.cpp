#include "app/updater_setup.h"

#include <QCoreApplication>
#include <filesystem>

#include "app/app_context.h"
#include "channel/own_page.h"
#include "services/updater/installed_folder.h"
#include "services/updater/package_installer.h"
#include "services/updater/updater_service.h"

namespace hw {
namespace {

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

}  // namespace

std::unique_ptr<HostService> makeUpdaterService(ServiceEnvironment& env) {
    const auto& settings = env.context.serviceSettings.at("updater");
    const std::filesystem::path executable = QCoreApplication::applicationFilePath().toStdString();
    if (const auto folder = updater::installedFolderOf(executable)) {
        updater::removeReplacedFolders(*folder);
    }
    UpdaterOptions options{
        settings.at("endpoints").at(0).get<std::string>(),
        settings.at("pubkey").get<std::string>(),
        env.context.identity.version,
        downloadRule(env.context),
        [executable] { return updater::systemPackageInstaller(executable); },
        {},
    };
    return std::make_unique<UpdaterService>(std::move(options));
}

}  // namespace hw
