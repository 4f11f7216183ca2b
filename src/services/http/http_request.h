#pragma once

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel/call_result.h"
#include "channel/url_scope.h"
#include "services/http/http_service.h"
#include "services/http/http_wire.h"

namespace hw {

// One request of the page, from its start to the delivery of its body, over a connection of
// its own.
//
// The body stays on the network until the page asks for it: the connection buffers only a
// small window, and TCP holds the server back beyond it, so a body nobody reads costs no
// memory and is dropped with the request after `unreadBodyLifetime`. The idle time-out counts
// only while the page waits (for the answer or for the body), and only bytes that moved
// restart it.
class HttpService::Request {
  public:
    struct Outgoing {
        QByteArray method;
        QUrl url;
        wire::HeaderList headers;
        QByteArray body;
    };

    // `owner` keeps the connections until they are gone; it outlives every request.
    Request(QObject& owner, Outgoing outgoing, std::shared_ptr<const UrlScope> scope,
            const Limits& limits, std::function<void()> expire);
    ~Request();

    // Settles with the status line and headers once they are in (redirects followed).
    void whenResponse(Settle settle);
    // Settles with the whole body, as bytes, once it is in.
    void whenBody(Settle settle);
    // Ends the request; waiting calls fail with "request cancelled".
    void cancel();

    bool finished() const { return state_ == State::Done || state_ == State::Failed; }

  private:
    enum class State { Sending, Streaming, Done, Failed };

    void send();
    void onReadable();
    void onClosed();
    void onSocketError();
    void readHead();
    void onHeaders(const wire::ResponseHead& head);
    bool followRedirect(const wire::ResponseHead& head);
    void takeBody();
    void complete();
    void fail(std::string text);
    void progress();
    void detachSocket();
    nlohmann::json responseJson(const wire::ResponseHead& head) const;

    QObject& owner_;
    Outgoing outgoing_;
    std::shared_ptr<const UrlScope> scope_;
    std::int64_t maxBodyBytes_;
    int redirects_ = 0;
    QPointer<QTcpSocket> socket_;
    QByteArray inbox_;  // read from the connection, not yet taken apart
    wire::BodyFramer framer_;
    bool closed_ = false;  // the server has ended the connection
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
