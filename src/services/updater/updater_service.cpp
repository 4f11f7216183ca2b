/*
 * Serves the page's "check" and "download_and_install" calls. check fills the endpoint, asks the
 * server, and stores each offer under a new number that the page later passes back.
 * download_and_install takes that number, streams the package into a private folder and reports
 * progress on the page's channel. It then verifies and installs the package on a worker thread,
 * and the result is posted back to the main thread through `lifetime_`. `busy_`, `offers_`,
 * `refused_` and the shared handoff carry state across these steps: `busy_` is cleared only in
 * finish, and a package the installer blames is noted on file so it is not offered again.
 */
#include "services/updater/updater_service.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "channel/args.h"
#include "services/updater/private_folder.h"
#include "services/updater/update_endpoint.h"
#include "services/updater/verified_install.h"

namespace hw {
namespace {

// contentLength is JSON null when the download reports no announced size.
nlohmann::json startedEvent(std::optional<std::uint64_t> contentLength) {
    return {
        {"event", "Started"},
        {"data",
         {{"contentLength", contentLength ? nlohmann::json(*contentLength) : nlohmann::json()}}}};
}

nlohmann::json progressEvent(std::uint64_t chunkLength) {
    return {{"event", "Progress"}, {"data", {{"chunkLength", chunkLength}}}};
}

}  // namespace

// Matches only directories whose names start with the prefix, hidden ones included.
void removeDownloadLeftovers(const QString& folder) {
    QDirIterator leftovers(folder, {QString::fromLatin1(kDownloadFolderPrefix) + "*"},
                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (leftovers.hasNext()) {
        const QFileInfo found(leftovers.next());
        // A link is skipped so that recursive removal does not reach into the folder it points at.
        if (found.isSymLink()) continue;
        QDir(found.filePath()).removeRecursively();
    }
}

// Throws when the configured version does not parse, so current_ always holds a parsed version for
// the comparisons in check.
UpdaterService::UpdaterService(UpdaterOptions options, std::shared_ptr<http::Session> session)
    : options_(std::move(options)),
      session_(session ? std::move(session) : http::Session::shared()) {
    const auto current = updater::parseSemanticVersion(options_.currentVersion);
    if (!current) throw std::runtime_error("the program's version is not a semantic version");
    current_ = *current;
    // Read back from the handoff's file, so a refusal recorded before a restart still blocks that
    // version.
    refused_ = updater::loadRefusedUpdate(options_.handoff->refusedFile);
    removeDownloadLeftovers(options_.downloadFolder);
}

// The download goes first. The installing thread is then waited for, and any answer it posted to
// `lifetime_` is dropped when that member is destroyed after this body.
UpdaterService::~UpdaterService() {
    download_.reset();
    // An installation under way is finished, never cut off half-way.
    if (installer_) {
        installer_->wait();
        delete installer_;
    }
}

bool UpdaterService::call(std::string_view operation, const nlohmann::json& args,
                          const CallContext& context, Settle settle) {
    // Runs before the dispatch, so any first call counts, an unknown one included. std::exchange
    // clears the function before calling it, so it runs at most once.
    if (options_.pageAnswered) std::exchange(options_.pageAnswered, nullptr)();
    if (operation == "check") {
        check(std::move(settle));
    } else if (operation == "download_and_install") {
        downloadAndInstall(args, context, std::move(settle));
    } else {
        // An unknown operation returns false without calling settle, and the caller answers it.
        return false;
    }
    return true;
}

// The endpoint is filled again on every check with the running target, arch and configured
// version.
void UpdaterService::check(Settle settle) {
    const QUrl endpoint = updater::fillEndpoint(
        options_.endpointTemplate,
        {updater::runningTarget(), updater::runningArch(), options_.currentVersion});
    updater::checkForUpdate(
        *session_, endpoint, current_, options_.limits,
        // The session may outlive this service: an answer after it is gone goes nowhere.
        [this, alive = QPointer<QObject>(&lifetime_),
         settle = std::move(settle)](updater::CheckOutcome outcome) {
            // QPointer turns null once `lifetime_` is destroyed, so a late answer neither touches
            // members nor settles.
            if (!alive) return;
            if (auto* failure = std::get_if<std::string>(&outcome)) {
                settle(CallResult::failure(*failure));
                return;
            }
            auto& offer = std::get<std::optional<updater::UpdateOffer>>(outcome);
            // No offer means the server has no update, and the call succeeds with no value.
            if (!offer) {
                settle(CallResult::success());
                return;
            }
            // Not fetched again: it would fail the same way, or not start again.
            if (refused_ && refused_->version == offer->version) {
                settle(CallResult::failure(refused_->text));
                return;
            }
            // Numbers start at 1 and only grow, so each offer gets its own rid. Earlier offers
            // stay in the map: after two checks, rids 1 and 2 can both be downloaded.
            const std::int64_t rid = nextOffer_++;
            nlohmann::json answer = {{"rid", rid},
                                     {"version", offer->version},
                                     {"currentVersion", options_.currentVersion}};
            offers_.insert_or_assign(rid, std::move(*offer));
            settle(CallResult::success(std::move(answer)));
        });
}

void UpdaterService::downloadAndInstall(const nlohmann::json& args, const CallContext& context,
                                        Settle settle) {
    // Parse errors from either argument settle the call as a failure before any state changes.
    std::int64_t rid = 0;
    double channel = 0;
    try {
        rid = integerArg(args, "rid", context.command);
        // The channel number is passed to the event sink as a double.
        channel = static_cast<double>(integerArg(args, "onEvent", context.command));
    } catch (const InvalidArgs& e) {
        settle(CallResult::failure(e.what()));
        return;
    }
    // Checked before the rid lookup, so a second request fails as busy even when its rid is
    // unknown.
    if (busy_) {
        settle(CallResult::failure(kUpdateBusyText));
        return;
    }
    const auto offer = offers_.find(rid);
    if (offer == offers_.end()) {
        settle(CallResult::failure(kUnknownUpdateText));
        return;
    }
    // Set before anything on disk changes. Every later path, success or failure, reaches finish,
    // which clears it.
    busy_ = true;
    removeDownloadLeftovers(options_.downloadFolder);
    updater::makePrivateFolder(options_.downloadFolder.toStdString());
    // The sink is copied out of the context, so the callbacks do not depend on the CallContext
    // outliving this call.
    const EventSink events = context.events;
    updater::DownloadEvents progress{
        [events, channel](std::optional<std::uint64_t> length) {
            events(channel, startedEvent(length));
        },
        [events, channel](std::uint64_t piece) { events(channel, progressEvent(piece)); },
        [this, events, channel, signature = offer->second.signature,
         version = offer->second.version, settle](updater::DownloadOutcome outcome) mutable {
            if (auto* failure = std::get_if<std::string>(&outcome)) {
                finish(std::move(settle), CallResult::failure(*failure));
                return;
            }
            // Finished reaches the page when the bytes are in. The call itself settles only after
            // installation.
            events(channel, {{"event", "Finished"}});
            installDownloaded(std::get<updater::DownloadedPackage>(outcome).path.toStdString(),
                              std::move(version), std::move(signature), std::move(settle));
        }};
    // The download keeps the package and its folder alive until finish resets it.
    download_ = std::make_unique<updater::PackageDownload>(
        *session_, options_.limits, options_.downloadAdmitted, std::move(progress),
        options_.downloadFolder);
    download_->start(offer->second.url);
}

void UpdaterService::installDownloaded(std::filesystem::path package, std::string version,
                                       std::string signature, Settle settle) {
    // Hashing a large package and unpacking it take a while: off the main thread, so the
    // window and the synchronisation stay responsive meanwhile.
    installer_ = QThread::create([this, package, version = std::move(version),
                                  signature = std::move(signature),
                                  settle = std::move(settle)]() mutable {
        // The installer is made on the worker thread that uses it.
        auto installer = options_.makeInstaller();
        auto outcome =
            updater::verifyAndInstall(package, version, signature, options_.publicKey, *installer);
        // Queued onto `lifetime_`, so installed and finish run on the thread that owns the
        // service, not on the worker.
        QMetaObject::invokeMethod(
            &lifetime_,
            [this, settle = std::move(settle), version = std::move(version),
             outcome = std::move(outcome)]() mutable {
                // The thread's function may still be returning when this runs, so it is waited for
                // before being deleted.
                installer_->wait();
                delete std::exchange(installer_, nullptr);
                installed(version, std::move(outcome), std::move(settle));
            },
            Qt::QueuedConnection);
    });
    installer_->start();
}

void UpdaterService::installed(const std::string& version, updater::InstallOutcome outcome,
                               Settle settle) {
    if (auto* failure = std::get_if<updater::InstallFailure>(&outcome)) {
        // Only a failure blamed on the package is remembered and written to file, so a failure to
        // run the installer lets the same version be tried again.
        if (failure->packageAtFault) {
            refused_ = updater::RefusedUpdate{version, failure->text};
            updater::saveRefusedUpdate(options_.handoff->refusedFile, *refused_);
        }
        finish(std::move(settle), CallResult::failure(failure->text));
        return;
    }
    // previousVersion is the running version, which the restart puts back should the new one not
    // start.
    options_.handoff->installed = updater::InstalledSwitch{
        std::get<updater::InstalledUpdate>(std::move(outcome)), version, options_.currentVersion};
    finish(std::move(settle), CallResult::success());
}

void UpdaterService::finish(Settle settle, CallResult result) {
    // Reset before settle, so the page's next call finds no download and `busy_` already cleared.
    download_.reset();  // the package and its private folder go with it
    busy_ = false;
    settle(std::move(result));
}

}  // namespace hw
