#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/host.h"
#include "app/native_commands.h"
#include "app/tray.h"
#include "app/updater_setup.h"
#include "app/worker_thread.h"
#include "services/dialog_service.h"
#include "services/http/http_service.h"
#include "services/store/fallback_secret_store.h"
#include "services/store/store_service.h"
#include "services/system_services.h"

namespace hw {
namespace {

// The settings file and the key that holds the machine folder, the one path the opener
// admits.
constexpr char kSettingsFile[] = "config.json";
constexpr char kMachineFolderKey[] = "targetDir";

HostBuilder assembleHost(std::chrono::milliseconds trayWait,
                         std::chrono::milliseconds printTimeLimit) {
    HostBuilder host = createHost();
    auto updateHandoff = std::make_shared<updater::UpdateHandoff>();
    host.registerPlugin("dialog",
                        [](ServiceEnvironment& env) {
                            return std::make_unique<DialogService>(
                                [&host = env.host] { return host.window("main"); });
                        })
        .registerPlugin("http", [](ServiceEnvironment&) { return std::make_unique<HttpService>(); })
        .registerPlugin("os", [](ServiceEnvironment&) { return std::make_unique<OsService>(); })
        .registerPlugin("store",
                        [](ServiceEnvironment& env) {
                            return std::make_unique<StoreService>(
                                env.dataFolder, systemSecretStore(env.dataFolder.toStdString(),
                                                                  env.context.identity.identifier));
                        })
        .registerPlugin("updater",
                        [updateHandoff](ServiceEnvironment& env) {
                            return makeUpdaterService(env, updateHandoff);
                        })
        .registerPlugin(
            "process",
            [](ServiceEnvironment& env) {
                return std::make_unique<ProcessService>([&host = env.host] { host.restart(); });
            })
        .registerPlugin("opener",
                        [](ServiceEnvironment& env) {
                            auto* store = dynamic_cast<StoreService*>(env.host.service("store"));
                            if (!store) throw std::runtime_error("the opener needs the store");
                            return std::make_unique<OpenerService>(
                                [store]() -> std::optional<std::string> {
                                    const auto folder =
                                        store->fileValue(kSettingsFile, kMachineFolderKey);
                                    if (!folder || !folder->is_string()) return std::nullopt;
                                    return folder->get<std::string>();
                                },
                                openWithSystem);
                        })
        .setNativeCommandHandler(makeNativeCommandHandler(printTimeLimit))
        .setSetupStep([trayWait](HostApp& app, SetupDone done) {
            setup_tray(app, std::move(done), trayWait);
        })
        .addWindowEventListener(hide_on_close)
        // Nothing to hand over: the host gives up the instance lock before it restarts (after
        // its last save), so the new version takes it as its own start would, and a program put
        // back after a failed start takes it again the same way.
        .setRestartHandler(restartAfterUpdate(updateHandoff, updater::InstanceLockHandover{}));
    return host;
}

}  // namespace

int runProgram(int argc, char** argv, const ContextBuilder& buildContext,
               std::chrono::milliseconds trayWait, std::chrono::milliseconds printTimeLimit) {
    // Taken before any thread starts: it changes the environment.
    updater::firstStartReport();
    // Assembling starts threads of its own (the native commands' worker): one the system
    // refuses is a start-up failure like any other, not an abort.
    HostBuilder host;
    try {
        host = assembleHost(trayWait, printTimeLimit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running the application: %s\n", e.what());
        std::fflush(stderr);
        return kStartupFailureCode;
    }

    std::optional<AppContext> context;
    auto spawned = WorkerThread::spawn(kContextThreadName, kContextThreadStack, [&] {
        context.emplace(buildContext(embeddedPageAssets()));
    });
    if (auto* error = std::get_if<std::string>(&spawned)) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", error->c_str());
        return kStartupFailureCode;
    }
    if (!std::get<std::unique_ptr<WorkerThread>>(spawned)->join() || !context) {
        std::fputs(kContextFailedLine, stderr);
        std::fflush(stderr);
        std::_Exit(kStartupFailureCode);
    }
    return runHost(std::move(host), std::move(*context), argc, argv);
}

void run(int argc, char** argv, std::chrono::milliseconds trayWait,
         std::chrono::milliseconds printTimeLimit) {
    std::exit(runProgram(argc, argv, build_context, trayWait, printTimeLimit));
}

}  // namespace hw
