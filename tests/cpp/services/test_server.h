#pragma once

#include <QByteArray>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hw::test {

// A small HTTP/1.1 server on the loopback interface for the HTTP client's tests: it records
// every request and answers with whatever the test's responder returns (raw bytes), or
// never answers when the responder returns none. With a TLS identity it speaks https.
class TestServer {
  public:
    struct Tls {
        QSslCertificate certificate;
        QSslKey key;
    };
    // A certificate for 127.0.0.1 made for this run (with the `openssl` tool), which every TLS
    // client of this process then trusts; none when it cannot be made.
    static std::optional<Tls> trustedLoopbackTls();

    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };
    using Responder = std::function<std::optional<QByteArray>(const Request&)>;

    explicit TestServer(Responder responder, std::optional<Tls> tls = std::nullopt);

    quint16 port() const { return server_->serverPort(); }
    QByteArray url(const QByteArray& path = "/") const;

    const std::vector<Request>& requests() const { return requests_; }
    int connections() const { return connections_; }

    // A complete answer with the given status line, headers and body.
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body,
                               const QList<QPair<QByteArray, QByteArray>>& headers = {});

  private:
    void serve(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    QByteArray scheme_;
    Responder responder_;
    std::vector<Request> requests_;
    int connections_ = 0;
};

}  // namespace hw::test
