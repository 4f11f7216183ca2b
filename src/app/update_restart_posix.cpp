/*
 * Restarts the program after an update on POSIX systems. The handler from restartAfterUpdate
 * either starts the program detached, or supervises the new version's first start from its
 * installed folder; when that start is not healthy, runPreviousAgain puts the previous folder
 * back, records the refused version and replaces this process with the previous program.
 */
#include <unistd.h>

#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/updater_setup.h"
#include "services/updater/installed_folder.h"
#include "services/updater/linux_package_installer.h"
#include "services/updater/refused_update.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kFirstStartWait{60};

// Back to the previous program after the new one failed its first start; never returns.
[[noreturn]] void runPreviousAgain(const updater::UpdateHandoff& handoff,
                                   const QStringList& command, const std::string& why) {
    const auto& installed = *handoff.installed;
    std::fprintf(stderr, "update: version %s %s; putting %s back\n", installed.version.c_str(),
                 why.c_str(), installed.previousVersion.c_str());
    // The restarted command's own program is the default; it changes only when putting the
    // previous folder back fails.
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
    // argv's pointers point into `arguments`, which must stay alive until execv; the list ends
    // with the null pointer execv needs.
    std::vector<std::string> arguments{program.string()};
    for (const auto& argument : command.mid(1)) arguments.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // execv returns only on failure, so reaching here means the previous program did not start.
    std::perror("update: cannot start the previous version again");
    std::_Exit(kStartupFailureCode);
}

}  // namespace

RestartHandler restartAfterUpdate(std::shared_ptr<updater::UpdateHandoff> handoff,
                                  updater::InstanceLockHandover lock) {
    return [handoff, lock](const QStringList& command) {
        // Without an installed update, or with no installed folder recorded, this is an ordinary
        // restart.
        if (!handoff->installed || handoff->installed->folders.installedFolder.empty()) {
            QProcess::startDetached(command.front(), command.mid(1));
            return;
        }
        const auto& installed = *handoff->installed;
        std::vector<std::string> arguments;
        for (const auto& argument : command.mid(1)) arguments.push_back(argument.toStdString());
        const auto outcome = updater::superviseFirstStart(
            installed.folders.installedFolder / updater::kExecutableName, arguments,
            kFirstStartWait, lock);
        if (!outcome.healthy) runPreviousAgain(*handoff, command, outcome.why);
        std::error_code ignored;
        // Only after a healthy start is the previous folder deleted; errors are ignored and leave
        // it in place.
        fs::remove_all(installed.folders.previousFolder, ignored);
    };
}

}  // namespace hw
