#include "services/updater/package_download.h"

#include <algorithm>

#include "services/updater/request_texts.h"

namespace hw::updater {
namespace {

// What libcurl reads at once, and so the most written at once and the size of a progress
// event. Measured on loopback (bench_package_download): 256 KiB beat smaller pieces on speed
// and still keeps a 100 MB package to about 400 pieces.
constexpr long kPieceBytes = 256 << 10;

// The bytes as published, not unpacked on the way, so they add up to the announced length.
http::Hop packageHop() {
    http::Hop hop;
    hop.headers = {{"Accept-Encoding", "identity"}};
    hop.bufferBytes = kPieceBytes;
    return hop;
}

// The file keeps the published name (its extension tells the installer what it is) when that
// name is plain; the name comes from outside, so nothing else reaches the file system.
QString packageFileName(const QUrl& url) {
    const QString name = url.fileName(QUrl::FullyDecoded);
    const bool plain =
        !name.isEmpty() && name.size() <= 128 && !name.startsWith(QLatin1Char('.')) &&
        std::all_of(name.begin(), name.end(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                   (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                   (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                   c == QLatin1Char('-') || c == QLatin1Char('_');
        });
    return plain ? name : QStringLiteral("package");
}

}  // namespace

PackageDownload::PackageDownload(http::Session& session, const UpdateRequestLimits& limits,
                                 Admitted admitted, DownloadEvents events, QString temporaryParent)
    : limits_(limits),
      admitted_(std::move(admitted)),
      events_(std::move(events)),
      temporaryParent_(std::move(temporaryParent)),
      get_(session, packageHop(),
           [this](const QUrl& url) { return refusal(url); },
           {.head = [this](const http::Head& head, const QUrl&) { response(head); },
            .bytes = [this](const char* data, std::size_t size) { return take(data, size); },
            .moved = [this](std::int64_t count) { watch_.moved(count); },
            .done = [this](std::optional<http::Failure> failure) { complete(std::move(failure)); }},
           http::userAgent()),
      watch_(limits.progressRules(), [this](http::ProgressWatch::Stall stall) {
          fail("download timed out: " + stallText(stall, limits_));
      }) {}

PackageDownload::~PackageDownload() {
    get_.stop();
    file_.close();
    folder_.reset();
}

void PackageDownload::start(const QUrl& url) {
    fileName_ = packageFileName(url);
    get_.setUrl(url);
    get_.start();
    watch_.setWaiting(true);
}

std::optional<std::string> PackageDownload::refusal(const QUrl& url) const {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") && !url.host().isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("http") && admitted_ && admitted_(url)) return std::nullopt;
    return "download address not allowed: " + url.toString().toStdString();
}

void PackageDownload::response(const http::Head& head) {
    if (head.status != 200) {
        fail("package server answered " + statusText(head));
        return;
    }
    if (head.contentLength) {
        announced_ = static_cast<std::uint64_t>(*head.contentLength);
        if (*announced_ > limits_.maxPackageBytes) {
            fail("package too large: " + std::to_string(*announced_) +
                 " bytes announced, at most " + std::to_string(limits_.maxPackageBytes) +
                 " allowed");
            return;
        }
    }
    folder_ = std::make_unique<QTemporaryDir>(temporaryParent_ + "/hoopwright-update-XXXXXX");
    if (!folder_->isValid()) {
        fail("cannot create a folder for the package: " + folder_->errorString().toStdString());
        return;
    }
    file_.setFileName(folder_->filePath(fileName_));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        fail("cannot write the package: " + file_.errorString().toStdString());
        return;
    }
    events_.started(announced_);
    sinceReport_.start();
    get_.setBody(http::Exchange::Body::Take);
}

// Inside the transfer: writes the piece and reports it; a refusal is told at the end.
bool PackageDownload::take(const char* data, std::size_t size) {
    const auto count = static_cast<std::uint64_t>(size);
    if (received_ + count > limits_.maxPackageBytes) {
        stopReason_ =
            "package too large: more than " + std::to_string(limits_.maxPackageBytes) + " bytes";
        return false;
    }
    if (!write(data, static_cast<qint64>(size))) {
        stopReason_ = "cannot write the package: " + file_.errorString().toStdString();
        return false;
    }
    received_ += count;
    if (unreported_ + count > static_cast<std::uint64_t>(kPieceBytes)) reportProgress();
    unreported_ += count;
    // libcurl hands over what the socket holds, often 16 KiB: the page hears of it in pieces
    // of up to 256 KiB, or sooner when the bytes come slowly.
    if (unreported_ >= static_cast<std::uint64_t>(kPieceBytes) || sinceReport_.hasExpired(50)) {
        reportProgress();
    }
    return true;
}

void PackageDownload::reportProgress() {
    sinceReport_.start();
    if (unreported_ == 0) return;
    events_.progress(std::exchange(unreported_, 0));
}

bool PackageDownload::write(const char* data, qint64 size) {
    // A write that fills the disk stores part of the piece without a reason; the next one
    // fails with it.
    while (size > 0) {
        const qint64 written = file_.write(data, size);
        if (written <= 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void PackageDownload::complete(std::optional<http::Failure> failure) {
    if (stopReason_) return fail(*stopReason_);
    if (failure && failure->kind == http::Failure::Kind::Refused) return fail(failure->reason);
    if (failure && failure->kind == http::Failure::Kind::NoConnection) {
        return fail("cannot reach the package server: " + failure->reason);
    }
    if (announced_ && received_ < *announced_) {
        fail("download cut off after " + std::to_string(received_) + " of " +
             std::to_string(*announced_) + " bytes");
        return;
    }
    if (failure) {
        fail("download broke off after " + std::to_string(received_) +
             " bytes: " + failure->reason);
        return;
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        fail("cannot write the package: " + file_.errorString().toStdString());
        return;
    }
    reportProgress();
    ended_ = true;
    watch_.stop();
    events_.finished(DownloadedPackage{file_.fileName()});
}

void PackageDownload::fail(std::string text) {
    if (ended_) return;
    ended_ = true;
    get_.stop();
    watch_.stop();
    file_.close();
    if (folder_) folder_->remove();
    folder_.reset();
    events_.finished(std::move(text));
}

}  // namespace hw::updater
