#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "channel/call_result.h"
#include "services/http/http_service.h"

namespace hw {

// One request of the page, from its start to the delivery of its body.
class HttpService::Request {
  public:
    Request(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
            QByteArray body, std::chrono::milliseconds idleTimeout,
            std::chrono::milliseconds unreadBodyLifetime, std::function<void()> expire);
    ~Request();

    // Settles with the status line and headers once they are in (redirects followed).
    void whenResponse(Settle settle);
    // Settles with the whole body, base64, once it is in.
    void whenBody(Settle settle);
    // Ends the request; waiting calls fail with "request cancelled".
    void cancel();

    bool finished() const { return state_ == State::Done || state_ == State::Failed; }

  private:
    enum class State { Sending, ResponseReady, Done, Failed };

    void send();
    void progress();
    void responseHeaders();
    void onFinished();
    void fail(std::string text);
    void detachReply();
    nlohmann::json responseJson() const;

    QNetworkAccessManager& network_;
    QNetworkRequest request_;
    QByteArray method_;
    QByteArray body_;
    int redirects_ = 0;
    QPointer<QNetworkReply> reply_;
    QTimer idle_;
    QTimer unread_;
    bool timedOut_ = false;

    State state_ = State::Sending;
    std::optional<std::string> failure_;
    nlohmann::json response_;
    QByteArray received_;
    Settle responseWaiter_;
    Settle bodyWaiter_;
};

}  // namespace hw
