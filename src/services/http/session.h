#pragma once

#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hw::http {

class Exchange;

// Bounds of the connections a session keeps.
struct SessionOptions {
    long maxConnections = 32;         // open at once, all origins together
    long maxConnectionsPerHost = 8;   // further requests to one origin wait for a free one
    long keptConnections = 16;        // idle connections kept for reuse
    std::chrono::seconds idleConnectionLifetime{60};
    std::string caFile;  // certificates trusted instead of the system's (tests); empty: system
};

// The transfers of the program over libcurl's multi interface, driven by the Qt event loop
// of the thread that made it (socket notifiers and one timer). Connections and TLS sessions
// are kept per origin and reused; idle connections go once nothing has been sent for a while.
//
// Callbacks of the transfers run inside libcurl and may only record what happened; everything
// else (answers, redirects, failures) is handed to the exchanges after libcurl has returned.
class Session : public QObject {
  public:
    explicit Session(SessionOptions options = {});
    ~Session() override;

    // The session the program's services share (made on first use, on the main thread).
    static std::shared_ptr<Session> shared();

    const SessionOptions& options() const { return options_; }
    CURLSH* share() const { return share_; }

    void add(Exchange& exchange);
    void remove(Exchange& exchange);
    // After an exchange changed its pause: lets libcurl move what it can on the next turn.
    void kick();
    // Called from inside a callback: the exchange's head is in and is handed over once
    // libcurl has returned.
    void headArrived(Exchange& exchange);
    // Connections open now (for benchmarks and tests).
    long liveConnections() const;

  private:
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* data);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void handOver();
    void handOverHeads();
    void makeMulti();
    void retireIdleConnections();

    SessionOptions options_;
    CURLSH* share_ = nullptr;
    CURLM* multi_ = nullptr;
    QTimer timer_;
    QTimer idleConnections_;
    struct Watch {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };
    std::map<curl_socket_t, Watch> sockets_;
    std::map<std::uint64_t, Exchange*> exchanges_;  // by serial, the ones added
    std::vector<std::uint64_t> heads_;              // serials whose head waits to be handed over
    bool acting_ = false;
};

}  // namespace hw::http
