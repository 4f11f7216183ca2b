#include "services/updater/package_download.h"

#include <algorithm>

namespace hw::updater {
namespace {

// What Qt may hold of the body before it is read, and the most read and written at once.
// Measured on loopback (bench_package_download): 256 KiB beat 1 and 4 MiB on speed (the
// buffers stay in cache) and on memory, and still keeps a 100 MB package to about 400 pieces.
constexpr qint64 kPieceBytes = qint64{256} << 10;

QNetworkRequest packageRequest() {
    QNetworkRequest request;
    // The bytes as published: Qt would otherwise unpack a compressed transfer, and then the
    // count would no longer match the announced length.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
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

PackageDownload::PackageDownload(QNetworkAccessManager& network, const UpdateRequestLimits& limits,
                                 Admitted admitted, DownloadEvents events, QString temporaryParent)
    : limits_(limits),
      admitted_(std::move(admitted)),
      events_(std::move(events)),
      temporaryParent_(std::move(temporaryParent)),
      get_(network, packageRequest(), limits.idleTimeout, kPieceBytes,
           {.timedOut = "download timed out: ",
            .noConnection = "cannot reach the package server: ",
            .refused = ""},
           {.refuse = [this](const QUrl& url) { return refusal(url); },
            .response = [this](QNetworkReply& reply) { response(reply); },
            .body = [this](QNetworkReply& reply) { take(reply); },
            .complete = [this](QNetworkReply& reply) { complete(reply); },
            .failed = [this](std::string text) { fail(std::move(text)); }}) {}

PackageDownload::~PackageDownload() {
    get_.stop();
    file_.close();
    folder_.reset();
}

void PackageDownload::start(const QUrl& url) {
    fileName_ = packageFileName(url);
    get_.start(url);
}

std::optional<std::string> PackageDownload::refusal(const QUrl& url) const {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https") && !url.host().isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("http") && admitted_ && admitted_(url)) return std::nullopt;
    return "download address not allowed: " + url.toString().toStdString();
}

void PackageDownload::response(QNetworkReply& reply) {
    if (statusOf(reply) != 200) {
        fail("package server answered " + statusText(reply));
        return;
    }
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        announced_ = length.toULongLong();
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
    buffer_ = std::make_unique<char[]>(kPieceBytes);
    events_.started(announced_);
}

bool PackageDownload::take(QNetworkReply& reply) {
    std::uint64_t piece = 0;
    for (qint64 got; (got = reply.read(buffer_.get(), kPieceBytes)) > 0;) {
        const auto count = static_cast<std::uint64_t>(got);
        if (received_ + count > limits_.maxPackageBytes) {
            fail("package too large: more than " + std::to_string(limits_.maxPackageBytes) +
                 " bytes");
            return false;
        }
        if (!write(buffer_.get(), got)) {
            fail("cannot write the package: " + file_.errorString().toStdString());
            return false;
        }
        received_ += count;
        piece += count;
    }
    if (piece > 0) events_.progress(piece);
    return true;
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

void PackageDownload::complete(QNetworkReply& reply) {
    if (!take(reply)) return;
    if (announced_ && received_ < *announced_) {
        fail("download cut off after " + std::to_string(received_) + " of " +
             std::to_string(*announced_) + " bytes");
        return;
    }
    if (reply.error() != QNetworkReply::NoError) {
        fail("download broke off after " + std::to_string(received_) +
             " bytes: " + reply.errorString().toStdString());
        return;
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        fail("cannot write the package: " + file_.errorString().toStdString());
        return;
    }
    ended_ = true;
    events_.finished(DownloadedPackage{file_.fileName()});
}

void PackageDownload::fail(std::string text) {
    if (ended_) return;
    ended_ = true;
    get_.stop();
    file_.close();
    if (folder_) folder_->remove();
    folder_.reset();
    events_.finished(std::move(text));
}

}  // namespace hw::updater
