#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hw::updater {

// One GET of the updater, from its first address through the redirects the HTTP client would
// follow (never https to http, at most ten) to the answer that is not a redirect. It fails
// once nothing has moved for the idle time-out: no connection, no header, no byte.
//
// Handlers are never called from within `start` or `stop`, and none after `stop` or after
// `complete` or `failed`. The owner may destroy this object from within any handler.
class FollowedGet {
  public:
    // What the owner's failure texts begin with, by cause; the detail follows.
    struct FailureWords {
        std::string timedOut;      // nothing moved for the idle time-out
        std::string noConnection;  // no status came: refused, unreachable, TLS failure, closed
        std::string refused;  // a redirect the rules forbid, or an address `refuse` turned down
    };

    struct Handlers {
        // Asked for every address before anything is sent to it; a text refuses it.
        std::function<std::optional<std::string>(const QUrl&)> refuse;
        // The final answer's status line and headers are in.
        std::function<void(QNetworkReply&)> response;
        // Body bytes of the final answer can be read.
        std::function<void(QNetworkReply&)> body;
        // The final answer has ended, whole or broken off (see the reply's error); bytes not
        // yet read are still there.
        std::function<void(QNetworkReply&)> complete;
        // No final answer: the text, FailureWords first.
        std::function<void(std::string text)> failed;
    };

    // `request` is the template of every hop (headers, attributes); `readBufferSize` bounds
    // what Qt holds of an unread body (0: no bound).
    FollowedGet(QNetworkAccessManager& network, QNetworkRequest request,
                std::chrono::milliseconds idleTimeout, qint64 readBufferSize, FailureWords words,
                Handlers handlers);
    ~FollowedGet();
    FollowedGet(const FollowedGet&) = delete;
    FollowedGet& operator=(const FollowedGet&) = delete;

    void start(const QUrl& url);
    void stop();

  private:
    void send(const QUrl& url);
    void headers();
    void onFinished();
    void follow(int status);
    void fail(const std::string& words, const std::string& detail);
    void timedOut();
    QNetworkReply* detachReply();

    QNetworkAccessManager& network_;
    QNetworkRequest request_;
    qint64 readBufferSize_;
    FailureWords words_;
    Handlers handlers_;
    std::chrono::milliseconds idleTimeout_;
    QTimer idle_;
    QPointer<QNetworkReply> reply_;
    int redirects_ = 0;
    bool timedOut_ = false;
    bool stopped_ = false;
    bool answered_ = false;  // the final answer's headers went to `response`
    // Cleared when this object goes, so a handler that destroyed it is noticed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "30 s", "250 ms": how long a time-out was, for failure texts.
std::string durationText(std::chrono::milliseconds duration);

// "404 Not Found", or the status alone when the server gave no reason.
std::string statusText(const QNetworkReply& reply);

int statusOf(const QNetworkReply& reply);

}  // namespace hw::updater
