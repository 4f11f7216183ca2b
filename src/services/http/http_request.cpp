#include "services/http/http_request.h"

#include "services/http/redirect_rules.h"

namespace hw {
namespace {

constexpr const char* kCredentialHeaders[] = {"Authorization", "Cookie", "Proxy-Authorization"};

int statusOf(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

}  // namespace

HttpService::Request::Request(QNetworkAccessManager& network, QNetworkRequest request,
                              QByteArray method, QByteArray body,
                              std::chrono::milliseconds idleTimeout,
                              std::chrono::milliseconds unreadBodyLifetime,
                              std::function<void()> expire)
    : network_(network),
      request_(std::move(request)),
      method_(std::move(method)),
      body_(std::move(body)) {
    request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          QNetworkRequest::ManualRedirectPolicy);
    idle_.setSingleShot(true);
    idle_.setInterval(idleTimeout);
    QObject::connect(&idle_, &QTimer::timeout, &idle_, [this] {
        timedOut_ = true;
        if (reply_) reply_->abort();  // finishes the reply, which fails the request
    });
    // A body nobody reads is not kept for ever.
    unread_.setSingleShot(true);
    unread_.setInterval(unreadBodyLifetime);
    QObject::connect(&unread_, &QTimer::timeout, &unread_, std::move(expire));
    send();
}

HttpService::Request::~Request() { detachReply(); }

void HttpService::Request::detachReply() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    reply->abort();
    reply->deleteLater();
}

void HttpService::Request::send() {
    QNetworkReply* reply = network_.sendCustomRequest(request_, method_, body_);
    reply_ = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle_, [this] { responseHeaders(); });
    QObject::connect(reply, &QNetworkReply::readyRead, &idle_, [this] {
        progress();
        if (state_ == State::ResponseReady) received_ += reply_->readAll();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle_, [this] { progress(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle_, [this] { progress(); });
    QObject::connect(reply, &QNetworkReply::finished, &idle_, [this] { onFinished(); });
    idle_.start();
}

void HttpService::Request::progress() {
    if (!timedOut_) idle_.start();
}

void HttpService::Request::responseHeaders() {
    progress();
    const int status = statusOf(reply_);
    if (status == 0 || state_ != State::Sending) return;
    if (isRedirectStatus(status) && reply_->hasRawHeader("Location")) return;  // followed later
    response_ = responseJson();
    state_ = State::ResponseReady;
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::success(response_));
}

nlohmann::json HttpService::Request::responseJson() const {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : reply_->rawHeaderPairs()) {
        headers.push_back({name.toStdString(), value.toStdString()});
    }
    return {
        {"status", statusOf(reply_)},
        {"statusText",
         reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
        {"url", reply_->url().toString(QUrl::FullyEncoded).toStdString()},
        {"headers", std::move(headers)},
    };
}

void HttpService::Request::onFinished() {
    idle_.stop();
    if (timedOut_) {
        fail("request timed out");
        return;
    }
    const int status = statusOf(reply_);
    if (status == 0) {
        fail(reply_->errorString().toStdString());
        return;
    }
    if (state_ == State::Sending && isRedirectStatus(status) && reply_->hasRawHeader("Location")) {
        if (++redirects_ > kMaxRedirects) {
            fail("too many redirects");
            return;
        }
        std::string error;
        const auto step =
            nextRedirect(reply_->url(), method_, status, reply_->rawHeader("Location"), &error);
        if (!step) {
            fail(error);
            return;
        }
        detachReply();
        request_.setUrl(step->target);
        method_ = step->method;
        if (step->dropBody) {
            body_.clear();
            request_.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
            request_.setRawHeader("Content-Length", QByteArray());
        }
        if (step->dropCredentials) {
            for (const char* header : kCredentialHeaders)
                request_.setRawHeader(header, QByteArray());
        }
        send();
        return;
    }
    if (state_ == State::Sending) responseHeaders();
    received_ += reply_->readAll();
    state_ = State::Done;
    detachReply();
    if (bodyWaiter_) {
        std::exchange(bodyWaiter_,
                      nullptr)(CallResult::success(received_.toBase64().toStdString()));
    } else {
        unread_.start();
    }
}

void HttpService::Request::fail(std::string text) {
    detachReply();
    idle_.stop();
    state_ = State::Failed;
    failure_ = text;
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::failure(text));
    if (bodyWaiter_) std::exchange(bodyWaiter_, nullptr)(CallResult::failure(text));
    unread_.start();
}

void HttpService::Request::whenResponse(Settle settle) {
    if (state_ == State::Failed) {
        settle(CallResult::failure(*failure_));
    } else if (state_ == State::Sending) {
        responseWaiter_ = std::move(settle);
    } else {
        settle(CallResult::success(response_));
    }
}

void HttpService::Request::whenBody(Settle settle) {
    if (state_ == State::Failed) {
        settle(CallResult::failure(*failure_));
    } else if (state_ == State::Done) {
        unread_.stop();
        settle(CallResult::success(received_.toBase64().toStdString()));
    } else {
        bodyWaiter_ = std::move(settle);
    }
}

void HttpService::Request::cancel() {
    if (!finished()) fail("request cancelled");
}

}  // namespace hw
