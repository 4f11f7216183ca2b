#include "app/updater_setup.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/app_context.h"
#include "channel/own_page.h"
#include "services/updater/installed_folder.h"
#include "services/updater/package_installer.h"
#include "services/updater/refused_update.h"
#include "services/updater/updater_service.h"

#ifndef _WIN32
#include <unistd.h>

#include "services/updater/linux_package_installer.h"
#endif

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kFirstStartWait{60};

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

// Whether this copy is a new version on its watched first start.
bool watchedFirstStart() {
#ifdef _WIN32
    return false;
#else
    return updater::firstStartReport().watched();
#endif
}

void tidyInstalledFolder(const fs::path& executable) {
    std::error_code error;
    const fs::path running = fs::canonical(executable, error);
    if (error) return;
    updater::restoreInstalledFolder(updater::restartExecutable(running).parent_path());
    const auto folder = updater::installedFolderOf(executable);
    if (folder && !watchedFirstStart()) updater::removeReplacedFolders(*folder);
}

#ifndef _WIN32
// Back to the previous program after the new one failed its first start; never returns.
[[noreturn]] void runPreviousAgain(const updater::UpdateHandoff& handoff,
                                   const QStringList& command, const std::string& why) {
    const auto& installed = *handoff.installed;
    std::fprintf(stderr, "update: version %s %s; putting %s back\n", installed.version.c_str(),
                 why.c_str(), installed.previousVersion.c_str());
    fs::path program = command.front().toStdString();
    if (auto failure = updater::putPreviousBack(installed.folders)) {
        std::fprintf(stderr, "update: %s\n", failure->c_str());
        // Still complete where it was moved to: it runs from there.
        program = installed.folders.previousFolder / updater::kExecutableName;
    }
    updater::saveRefusedUpdate(handoff.refusedFile,
                               {installed.version, "version " + installed.version +
                                                       " did not start; kept " +
                                                       installed.previousVersion});
    std::vector<std::string> arguments{program.string()};
    for (const auto& argument : command.mid(1)) arguments.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror("update: cannot start the previous version again");
    std::_Exit(kStartupFailureCode);
}
#endif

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
        [] {
#ifndef _WIN32
            updater::firstStartReport().reportHealthy();
#endif
        },
    };
    return std::make_unique<UpdaterService>(std::move(options));
}

RestartHandler restartAfterUpdate(std::shared_ptr<updater::UpdateHandoff> handoff,
                                  updater::InstanceLockHandover lock) {
    return [handoff, lock](const QStringList& command) {
#ifndef _WIN32
        if (handoff->installed && !handoff->installed->folders.installedFolder.empty()) {
            const auto& installed = *handoff->installed;
            std::vector<std::string> arguments;
            for (const auto& argument : command.mid(1)) arguments.push_back(argument.toStdString());
            const auto outcome = updater::superviseFirstStart(
                installed.folders.installedFolder / updater::kExecutableName, arguments,
                kFirstStartWait, lock);
            if (!outcome.healthy) runPreviousAgain(*handoff, command, outcome.why);
            std::error_code ignored;
            fs::remove_all(installed.folders.previousFolder, ignored);
            return;
        }
#endif
        QProcess::startDetached(command.front(), command.mid(1));
    };
}

}  // namespace hw
