/*
 * Runs a local HTTP or HTTPS server inside the test's Qt event loop, listening on a system-chosen
 * localhost port. Each connection goes to accept(), which buffers incoming bytes per socket and
 * splits them into requests with takeRequest. Each request is recorded and passed to the handler
 * together with the socket. For HTTPS, a self-signed certificate is made once per process and
 * added to the default trusted CAs. trustingTestServers() writes that certificate to a file for
 * clients that take a CA file, while head() and response() build raw replies.
 */
#include "test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

namespace hw::test {
namespace {

// Parses one request from the front of `buffer` once it is complete.
std::optional<TestServer::Request> takeRequest(QByteArray& buffer) {
    // Nothing is parsed until the blank line that ends the headers has arrived.
    const auto end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    TestServer::Request request;
    // The request line is split on spaces; value() gives an empty array for a missing part instead
    // of failing.
    const QList<QByteArray> first = lines.front().trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        // Lines with no colon, or starting with one, are skipped. Names are lower-cased so
        // content-length is found whatever case the client used. A repeated header keeps its last
        // value.
        if (colon > 0) {
            request.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
        }
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // If the body is incomplete, the buffer is left untouched and parsing restarts when more bytes
    // arrive. For example, headers ending at offset 100 with Content-Length 10 need at least 114
    // buffered bytes.
    if (buffer.size() < end + 4 + length) return std::nullopt;
    request.body = buffer.mid(end + 4, length);
    // Removing the consumed request lets the caller loop over several requests that arrived in one
    // buffer.
    buffer.remove(0, end + 4 + length);
    return request;
}

// A certificate and key for 127.0.0.1, made once per process with the openssl tool, and
// trusted by every later TLS connection of the process.
struct Credentials {
    QSslCertificate certificate;
    QSslKey key;
};

const Credentials& testCredentials() {
    // The lambda runs once, on first use, through static initialisation.
    static const Credentials credentials = [] {
        QTemporaryDir dir;
        const QString cert = dir.filePath("cert.pem");
        const QString key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        // Waits up to 30 seconds for the tool. A failure is reported with the tool's error output,
        // but credentials are still built from whatever the files hold.
        const bool made = openssl.waitForFinished(30000) && openssl.exitCode() == 0;
        EXPECT_TRUE(made) << openssl.readAllStandardError().toStdString();
        QFile certFile(cert);
        QFile keyFile(key);
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        Credentials made_credentials{QSslCertificate(certFile.readAll()),
                                     QSslKey(keyFile.readAll(), QSsl::Ec)};
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(made_credentials.certificate);
        // Replacing the default configuration makes every later Qt TLS connection in the process
        // trust this certificate.
        QSslConfiguration::setDefaultConfiguration(trusting);
        return made_credentials;
    }();
    return credentials;
}

}  // namespace

http::SessionOptions trustingTestServers() {
    static const QString file = [] {
        // The directory is static, so the written file outlives this call and stays for the rest
        // of the process.
        static QTemporaryDir dir;
        const QString path = dir.filePath("test-ca.pem");
        QFile pem(path);
        pem.open(QIODevice::WriteOnly);
        pem.write(testCredentials().certificate.toPem());
        return path;
    }();
    http::SessionOptions options;
    options.caFile = file.toStdString();
    return options;
}

TestServer::TestServer(Responder responder, Scheme scheme)
    : TestServer(
          [responder = std::move(responder)](const Request& request, QTcpSocket& socket) {
              // A responder that returns nothing sends no reply. A reply containing Connection:
              // close also closes the socket after writing.
              if (auto answer = responder(request)) {
                  socket.write(*answer);
                  if (answer->contains("Connection: close")) socket.disconnectFromHost();
              }
          },
          scheme) {}

TestServer::TestServer(Handler handler, Scheme scheme)
    : scheme_(scheme), handler_(std::move(handler)) {
    if (scheme == Scheme::Https) {
        const Credentials& credentials = testCredentials();
        auto tls = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(credentials.certificate);
        configuration.setPrivateKey(credentials.key);
        tls->setSslConfiguration(configuration);
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the system pick a free port, which url() reads back through port().
    server_->listen(QHostAddress::LocalHost, 0);
    // Each signal drains every queued connection, not just one.
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) accept(socket);
    });
}

TestServer::~TestServer() {
    for (const auto& socket : sockets_) {
        // Entries are checked before use because disconnected sockets delete themselves.
        if (socket) socket->abort();
    }
}

void TestServer::accept(QTcpSocket* socket) {
    ++connections_;
    sockets_.emplace_back(socket);
    // The buffer is shared with the lambda so it lives as long as the connection's read handler.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        // Loops so that several requests arriving in one read are all handled.
        while (auto request = takeRequest(*buffer)) {
            requests_.push_back(*request);
            handler_(*request, *socket);
        }
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

qint64 TestServer::unsentBytes() const {
    qint64 total = 0;
    for (const auto& socket : sockets_) {
        if (socket) total += socket->bytesToWrite();
    }
    return total;
}

int TestServer::liveConnections() const {
    int live = 0;
    for (const auto& socket : sockets_) {
        // A socket counts as live in any state other than unconnected.
        if (socket && socket->state() != QAbstractSocket::UnconnectedState) ++live;
    }
    return live;
}

QByteArray TestServer::url(const QByteArray& path) const {
    const QByteArray scheme = scheme_ == Scheme::Https ? "https" : "http";
    return scheme + "://127.0.0.1:" + QByteArray::number(port()) + path;
}

QByteArray TestServer::head(int status, const QByteArray& reason,
                            const QList<QPair<QByteArray, QByteArray>>& headers) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // The empty line ends the header block.
    return out + "\r\n";
}

QByteArray TestServer::response(int status, const QByteArray& reason, const QByteArray& body,
                                const QList<QPair<QByteArray, QByteArray>>& headers) {
    auto all = headers;
    // Content-Length and Connection: close are appended after the caller's headers. A reply built
    // here therefore makes the responder path close the socket after sending.
    all.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(body.size())));
    all.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
    return head(status, reason, all) + body;
}

}  // namespace hw::test
