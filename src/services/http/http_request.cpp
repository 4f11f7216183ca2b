#include "services/http/http_request.h"

#include <QSslSocket>

#include "services/http/redirect_rules.h"

namespace hw {
namespace {

constexpr const char* kCredentialHeaders[] = {"Authorization", "Cookie", "Proxy-Authorization"};

// What the connection holds of a body nobody reads yet; beyond it the server is held back.
constexpr qint64 kReadWindowBytes = 256 * 1024;

bool isCredential(const QByteArray& name) {
    for (const char* header : kCredentialHeaders) {
        if (name.compare(header, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

std::string bodyTooLargeText(std::int64_t maxBytes) {
    return "response body too large: more than " + std::to_string(maxBytes) + " bytes";
}

HttpService::Request::Request(QObject& owner, Outgoing outgoing,
                              std::shared_ptr<const UrlScope> scope, const Limits& limits,
                              std::function<void()> expire)
    : owner_(owner),
      outgoing_(std::move(outgoing)),
      scope_(std::move(scope)),
      maxBodyBytes_(limits.maxBodyBytes) {
    idle_.setSingleShot(true);
    idle_.setTimerType(Qt::PreciseTimer);  // a coarse timer may end a request up to 5 % early
    idle_.setInterval(limits.idleTimeout);
    QObject::connect(&idle_, &QTimer::timeout, &idle_, [this] {
        timedOut_ = true;
        fail("request timed out");
    });
    // A body nobody reads is not kept for ever.
    unread_.setSingleShot(true);
    unread_.setInterval(limits.unreadBodyLifetime);
    QObject::connect(&unread_, &QTimer::timeout, &unread_, std::move(expire));
    send();
}

HttpService::Request::~Request() { detachSocket(); }

void HttpService::Request::detachSocket() {
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    QObject::disconnect(socket, nullptr, &idle_, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HttpService::Request::send() {
    const QUrl& url = outgoing_.url;
    const bool tls = url.scheme() == QLatin1String("https");
    QTcpSocket* socket = tls ? new QSslSocket(&owner_) : new QTcpSocket(&owner_);
    socket->setReadBufferSize(kReadWindowBytes);
    socket_ = socket;
    inbox_.clear();
    closed_ = false;
    const auto write = [this] {
        socket_->write(wire::requestHead(outgoing_.method, outgoing_.url, outgoing_.headers,
                                         outgoing_.body.size()) +
                       outgoing_.body);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, &idle_, [this](qint64 bytes) {
        if (bytes > 0) progress();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, &idle_, [this] { onReadable(); });
    QObject::connect(socket, &QTcpSocket::disconnected, &idle_, [this] { onClosed(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &idle_, [this] { onSocketError(); });
    const auto port = static_cast<quint16>(url.port(tls ? 443 : 80));
    if (tls) {
        auto* secure = static_cast<QSslSocket*>(socket);
        QObject::connect(secure, &QSslSocket::encrypted, &idle_, write);
        secure->connectToHostEncrypted(url.host(), port);
    } else {
        QObject::connect(socket, &QTcpSocket::connected, &idle_, write);
        socket->connectToHost(url.host(), port);
    }
    idle_.start();
}

// Only bytes that moved count, and only while the page waits: a body held back is ours.
void HttpService::Request::progress() {
    if (timedOut_) return;
    if (state_ == State::Sending || bodyWaiter_) {
        idle_.start();
    } else {
        idle_.stop();  // the unread lifetime counts instead
    }
}

void HttpService::Request::onReadable() {
    if (state_ == State::Sending) {
        readHead();
    } else if (state_ == State::Streaming && bodyWaiter_) {
        takeBody();
    }
}

void HttpService::Request::readHead() {
    const QByteArray read = socket_->readAll();
    if (!read.isEmpty()) progress();
    inbox_ += read;
    for (;;) {
        const wire::HeadParse parse = wire::parseResponseHead(inbox_);
        if (parse.outcome == wire::HeadParse::Outcome::Invalid) return fail(parse.error);
        if (parse.outcome == wire::HeadParse::Outcome::NeedMore) {
            if (closed_) fail("the connection closed before an answer came");
            return;
        }
        inbox_.remove(0, parse.consumed);
        // An interim answer (100 Continue, 103 Early Hints) is followed by the real one.
        if (parse.head.status < 200 && parse.head.status != 101) continue;
        return onHeaders(parse.head);
    }
}

void HttpService::Request::onClosed() {
    if (closed_ || !socket_) return;
    closed_ = true;
    // What the server sent before it ended the connection may still be waiting unread.
    if (state_ == State::Sending) {
        readHead();
    } else if (state_ == State::Streaming && bodyWaiter_) {
        takeBody();
    }
}

void HttpService::Request::onSocketError() {
    if (!socket_) return;
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) return onClosed();
    fail(socket_->errorString().toStdString());
}

void HttpService::Request::onHeaders(const wire::ResponseHead& head) {
    progress();
    if (followRedirect(head)) return;
    std::string error;
    framer_ = wire::BodyFramer::forResponse(outgoing_.method, head, &error);
    if (!error.empty()) return fail(error);
    if (framer_.announcedLength().value_or(0) > maxBodyBytes_) {
        return fail(bodyTooLargeText(maxBodyBytes_));
    }
    response_ = responseJson(head);
    state_ = State::Streaming;
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::success(response_));
    if (state_ != State::Streaming) return;  // the waiter's answer may have ended the request
    if (bodyWaiter_) {
        takeBody();
    } else {
        progress();
        unread_.start();
    }
}

bool HttpService::Request::followRedirect(const wire::ResponseHead& head) {
    const auto location = head.header("Location");
    if (!isRedirectStatus(head.status) || !location) return false;
    if (++redirects_ > kMaxRedirects) {
        fail("too many redirects");
        return true;
    }
    std::string error;
    const auto step = nextRedirect(outgoing_.url, outgoing_.method, head.status, *location, &error);
    if (!step) {
        fail(error);
        return true;
    }
    // Every hop meets the allow-list of the first address, before anything is sent to it.
    if (!scope_ || !scope_->admits(step->target)) {
        fail(urlNotAllowedText(step->target.toString(QUrl::FullyEncoded).toStdString()));
        return true;
    }
    detachSocket();  // the redirect's own body is never read
    outgoing_.url = step->target;
    outgoing_.method = step->method;
    if (step->dropBody) {
        outgoing_.body.clear();
        outgoing_.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    if (step->dropCredentials) {
        outgoing_.headers.removeIf([](const auto& header) { return isCredential(header.first); });
    }
    send();
    return true;
}

void HttpService::Request::takeBody() {
    if (socket_) inbox_ += socket_->readAll();
    QByteArray piece;
    std::string error;
    if (!framer_.take(inbox_, piece, &error)) return fail(error);
    if (received_.size() + piece.size() > maxBodyBytes_) {
        return fail(bodyTooLargeText(maxBodyBytes_));
    }
    if (!piece.isEmpty()) {
        received_ += piece;
        progress();
    }
    if (framer_.complete(closed_)) return complete();
    if (closed_) fail("the connection closed before the whole body came");
}

void HttpService::Request::complete() {
    state_ = State::Done;
    idle_.stop();
    detachSocket();
    inbox_ = QByteArray();
    const QByteArray body = std::exchange(received_, QByteArray());
    if (bodyWaiter_) {
        std::exchange(bodyWaiter_, nullptr)(
            CallResult::ofBytes(std::vector<std::uint8_t>(body.cbegin(), body.cend())));
    }
}

void HttpService::Request::fail(std::string text) {
    if (finished()) return;
    detachSocket();
    idle_.stop();
    inbox_ = QByteArray();
    received_ = QByteArray();
    state_ = State::Failed;
    failure_ = text;
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::failure(text));
    if (bodyWaiter_) std::exchange(bodyWaiter_, nullptr)(CallResult::failure(text));
    unread_.start();
}

nlohmann::json HttpService::Request::responseJson(const wire::ResponseHead& head) const {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : head.headers) {
        headers.push_back({name.toStdString(), value.toStdString()});
    }
    return {
        {"status", head.status},
        {"statusText", head.reason.toStdString()},
        {"url", outgoing_.url.toString(QUrl::FullyEncoded).toStdString()},
        {"headers", std::move(headers)},
    };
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
        return;
    }
    if (state_ == State::Done) {  // handed over once, and not kept
        settle(CallResult::failure("body already read"));
        return;
    }
    bodyWaiter_ = std::move(settle);
    if (state_ != State::Streaming) return;  // still sending: the body follows the answer
    unread_.stop();
    progress();
    takeBody();
}

void HttpService::Request::cancel() { fail("request cancelled"); }

}  // namespace hw
