#pragma once

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "services/http/session.h"

namespace hw::test {

// Session options that trust the certificate of the https test servers (and nothing else).
http::SessionOptions trustingTestServers();

// A small HTTP/1.1 server on the loopback interface for the HTTP client's tests: it records
// every request and answers with whatever the test's responder returns (raw bytes), or
// never answers when the responder returns none. A handler instead writes to the connection
// itself, when and as much as it likes (a trickle, a stall after the headers).
class TestServer {
  public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    using Responder = std::function<std::optional<QByteArray>(const Request&)>;
    using Handler = std::function<void(const Request&, QTcpSocket&)>;

    // `tls`: serve https with a certificate for 127.0.0.1 made for this process, which the
    // process's default TLS configuration then trusts.
    enum class Scheme { Http, Https };

    explicit TestServer(Responder responder, Scheme scheme = Scheme::Http);
    explicit TestServer(Handler handler, Scheme scheme = Scheme::Http);
    ~TestServer();

    quint16 port() const { return server_->serverPort(); }
    QByteArray url(const QByteArray& path = "/") const;

    const std::vector<Request>& requests() const { return requests_; }
    int connections() const { return connections_; }
    // What the server has written that the client has not taken off the connection yet.
    qint64 unsentBytes() const;
    // Connections neither end has closed yet.
    int liveConnections() const;

    // A complete answer with the given status line, headers and body.
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body,
                               const QList<QPair<QByteArray, QByteArray>>& headers = {});
    // Only the status line and headers; the body is up to the handler.
    static QByteArray head(int status, const QByteArray& reason,
                           const QList<QPair<QByteArray, QByteArray>>& headers = {});

  private:
    void accept(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    Scheme scheme_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<QPointer<QTcpSocket>> sockets_;
    int connections_ = 0;
};

}  // namespace hw::test
