#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "channel/host_service.h"
#include "services/http/progress_watch.h"
#include "services/http/session.h"

namespace hw {

// Design files and label PDFs are a few megabytes; no answer of the cloud comes near this.
inline constexpr std::int64_t kMaxResponseBodyBytes = std::int64_t{256} * 1024 * 1024;

// What the page's requests may take before they fail with "request timed out": 30 s without a
// byte; less than 1 KiB/s on average over a minute (a trickle that would hold a
// synchronisation run for hours); 20 minutes in all, which still lets a design of 50 MB come
// in at 45 kB/s.
inline constexpr http::ProgressRules kPageRequestRules{
    .idle = std::chrono::seconds(30),
    .minBytesPerSecond = 1024,
    .slowWindow = std::chrono::seconds(60),
    .deadline = std::chrono::minutes(20),
};

inline constexpr char kSecondSendText[] = "fetch_send is already waiting for this request";
inline constexpr char kSecondReadText[] = "fetch_read_body is already reading this body";

// The failure text of an answer whose announced or received body passes `maxBytes`.
std::string bodyTooLargeText(std::int64_t maxBytes);

// "plugin:http|…": carries out the page's requests within the granted address scope.
// Every address, the first and each redirect hop, is checked before anything is sent to it;
// a request that makes no real progress while the page waits for it fails without a status;
// redirects never go from https to http, and credentials are dropped once a redirect leaves
// the origin. A body is taken off the network only while the page reads it, and never beyond
// `maxBodyBytes`.
class HttpService : public HostService {
  public:
    struct Limits {
        http::ProgressRules progress = kPageRequestRules;
        std::chrono::milliseconds unreadBodyLifetime = std::chrono::minutes(2);
        std::int64_t maxBodyBytes = kMaxResponseBodyBytes;
    };

    // `idleTimeout` replaces the idle rule alone.
    explicit HttpService(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                         std::chrono::milliseconds unreadBodyLifetime = std::chrono::minutes(2),
                         std::int64_t maxBodyBytes = kMaxResponseBodyBytes);
    // `session`: the connections to use; none: the program's shared session.
    explicit HttpService(Limits limits, std::shared_ptr<http::Session> session = nullptr);
    ~HttpService() override;

    std::string_view name() const override { return "http"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

    class Request;

  private:
    void fetch(const nlohmann::json& args, const CallContext& context, const Settle& settle);
    Request* find(const nlohmann::json& args, std::string_view command);
    void forget(std::int64_t id);

    QObject lifetime_;  // queued removals die with the service
    Limits limits_;
    std::shared_ptr<http::Session> session_;
    std::map<std::int64_t, std::unique_ptr<Request>> requests_;
    std::int64_t nextId_ = 1;
};

}  // namespace hw
