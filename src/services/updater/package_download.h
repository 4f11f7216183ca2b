#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "services/http/followed_request.h"
#include "services/http/progress_watch.h"
#include "services/http/session.h"
#include "services/updater/update_limits.h"

namespace hw::updater {

struct DownloadedPackage {
    QString path;  // inside the download's private folder
};

// The package file, or a failure text.
using DownloadOutcome = std::variant<DownloadedPackage, std::string>;

struct DownloadEvents {
    // Once, before the first piece: the announced length, none when the server sent none.
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    // For the bytes written to the file since the last call: at most 256 KiB, told at least
    // every 50 ms while bytes come, and all of them before `finished`.
    std::function<void(std::uint64_t chunkLength)> progress;
    // Once, at the end. The object may be destroyed from within this call (not from within
    // the other two).
    std::function<void(DownloadOutcome outcome)> finished;
};

// Streams an update package to a file in a private temporary folder (owner only), piece by
// piece as it arrives, so memory stays flat whatever its size. The address, and every
// redirect hop before anything is sent to it, must be https, or plain http that `admitted`
// lets through (the loopback development address). A download that makes no real progress
// (see UpdateRequestLimits) fails. After a failure nothing of it is left on disk; after
// success the folder stays until this object is destroyed.
class PackageDownload {
  public:
    using Admitted = std::function<bool(const QUrl&)>;

    PackageDownload(http::Session& session, const UpdateRequestLimits& limits,
                    Admitted admitted, DownloadEvents events,
                    QString temporaryParent = QDir::tempPath());
    ~PackageDownload();
    PackageDownload(const PackageDownload&) = delete;
    PackageDownload& operator=(const PackageDownload&) = delete;

    // Begins the download; no event comes from within this call.
    void start(const QUrl& url);

  private:
    std::optional<std::string> refusal(const QUrl& url) const;
    void response(const http::Head& head);
    bool take(const char* data, std::size_t size);
    bool write(const char* data, qint64 size);
    void complete(std::optional<http::Failure> failure);
    void reportProgress();
    void fail(std::string text);

    UpdateRequestLimits limits_;
    Admitted admitted_;
    DownloadEvents events_;
    QString temporaryParent_;
    QString fileName_;
    http::FollowedRequest get_;
    http::ProgressWatch watch_;
    std::unique_ptr<QTemporaryDir> folder_;
    QFile file_;
    std::optional<std::uint64_t> announced_;
    std::optional<std::string> stopReason_;  // why the body was refused mid-way
    std::uint64_t received_ = 0;
    std::uint64_t unreported_ = 0;  // written, not yet told as progress
    QElapsedTimer sinceReport_;
    bool ended_ = false;
};

}  // namespace hw::updater
