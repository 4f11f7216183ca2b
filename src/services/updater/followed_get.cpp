#include "services/updater/followed_get.h"

#include "services/http/redirect_rules.h"

namespace hw::updater {

int statusOf(const QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

std::string statusText(const QNetworkReply& reply) {
    const std::string reason =
        reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    const std::string status = std::to_string(statusOf(reply));
    return reason.empty() ? status : status + " " + reason;
}

std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

FollowedGet::FollowedGet(QNetworkAccessManager& network, QNetworkRequest request,
                         std::chrono::milliseconds idleTimeout, qint64 readBufferSize,
                         FailureWords words, Handlers handlers)
    : network_(network),
      request_(std::move(request)),
      readBufferSize_(readBufferSize),
      words_(std::move(words)),
      handlers_(std::move(handlers)),
      idleTimeout_(idleTimeout) {
    // Qt would otherwise follow redirects itself, past the checks made here for every hop.
    request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    idle_.setSingleShot(true);
    idle_.setInterval(idleTimeout);
    QObject::connect(&idle_, &QTimer::timeout, &idle_, [this] { timedOut(); });
}

FollowedGet::~FollowedGet() {
    *alive_ = false;
    stop();
}

void FollowedGet::start(const QUrl& url) {
    // The first address is checked and sent on the next turn, so a refusal is never reported
    // while the caller is still inside `start`.
    idle_.start();
    QTimer::singleShot(0, &idle_, [this, url] {
        if (!stopped_) send(url);
    });
}

void FollowedGet::stop() {
    stopped_ = true;
    idle_.stop();
    detachReply();
}

// Deleting an unfinished reply ends its request; the deletion waits for the event loop, so
// a reply stays valid in the signal that is being handled. (Aborting it here instead would
// set a second error on a reply that Qt is still reporting one for.)
QNetworkReply* FollowedGet::detachReply() {
    QNetworkReply* reply = reply_;
    if (!reply) return nullptr;
    reply_ = nullptr;
    QObject::disconnect(reply, nullptr, &idle_, nullptr);
    reply->deleteLater();
    return reply;
}

void FollowedGet::send(const QUrl& url) {
    if (handlers_.refuse) {
        if (auto refusal = handlers_.refuse(url)) {
            fail(words_.refused, *refusal);
            return;
        }
    }
    request_.setUrl(url);
    QNetworkReply* reply = network_.get(request_);
    reply->setReadBufferSize(readBufferSize_);
    reply_ = reply;
    const auto progress = [this] {
        if (!timedOut_) idle_.start();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle_, [this, progress] {
        progress();
        headers();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &idle_, [this, progress] {
        progress();
        if (answered_) handlers_.body(*reply_);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle_, progress);
    QObject::connect(reply, &QNetworkReply::finished, &idle_, [this] { onFinished(); });
    idle_.start();
}

void FollowedGet::timedOut() {
    timedOut_ = true;
    if (reply_) {
        reply_->abort();  // finishes the reply, which fails the request
    } else {
        fail(words_.timedOut, "no progress for " + durationText(idleTimeout_));
    }
}

void FollowedGet::headers() {
    const int status = statusOf(*reply_);
    if (status == 0 || answered_) return;
    if (isRedirectStatus(status) && reply_->hasRawHeader("Location")) {
        follow(status);  // without waiting for the redirect's body, which nobody needs
        return;
    }
    answered_ = true;
    handlers_.response(*reply_);
}

void FollowedGet::follow(int status) {
    if (++redirects_ > kMaxRedirects) {
        fail(words_.refused, "too many redirects");
        return;
    }
    std::string error;
    const auto step =
        nextRedirect(reply_->url(), "GET", status, reply_->rawHeader("Location"), &error);
    if (!step) {
        fail(words_.refused, error);
        return;
    }
    detachReply();
    send(step->target);
}

void FollowedGet::onFinished() {
    idle_.stop();
    if (timedOut_) {
        fail(words_.timedOut, "no progress for " + durationText(idleTimeout_));
        return;
    }
    if (statusOf(*reply_) == 0) {
        fail(words_.noConnection, reply_->errorString().toStdString());
        return;
    }
    const std::shared_ptr<bool> alive = alive_;
    if (!answered_) {
        headers();  // the headers came with the end: follow the redirect or hand them over
        if (!*alive || stopped_ || !answered_) return;
    }
    // Detached first: `complete` is the last call and the owner may destroy this object in it.
    // The reply itself lives on until the event loop deletes it.
    QNetworkReply* reply = detachReply();
    handlers_.complete(*reply);
}

void FollowedGet::fail(const std::string& words, const std::string& detail) {
    stop();
    handlers_.failed(words + detail);
}

}  // namespace hw::updater
