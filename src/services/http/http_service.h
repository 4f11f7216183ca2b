#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "channel/host_service.h"

namespace hw {

// Design files and label PDFs are a few megabytes; no answer of the cloud comes near this.
inline constexpr std::int64_t kMaxResponseBodyBytes = std::int64_t{256} * 1024 * 1024;

// The failure text of an answer whose announced or received body passes `maxBytes`.
std::string bodyTooLargeText(std::int64_t maxBytes);

// "plugin:http|…": carries out the page's requests within the granted address scope.
// Every address, the first and each redirect hop, is checked before anything is sent to it;
// a request that moves no byte for `idleTimeout` while the page waits for it fails without a
// status; redirects never go from https to http, and credentials are dropped once a redirect
// leaves the origin. A body is taken off the network only while the page reads it, and never
// beyond `maxBodyBytes`.
class HttpService : public HostService {
  public:
    explicit HttpService(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                         std::chrono::milliseconds unreadBodyLifetime = std::chrono::minutes(2),
                         std::int64_t maxBodyBytes = kMaxResponseBodyBytes);
    ~HttpService() override;

    std::string_view name() const override { return "http"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

    class Request;
    struct Limits {
        std::chrono::milliseconds idleTimeout;
        std::chrono::milliseconds unreadBodyLifetime;
        std::int64_t maxBodyBytes;
    };

  private:
    void fetch(const nlohmann::json& args, const CallContext& context, const Settle& settle);
    Request* find(const nlohmann::json& args, std::string_view command);
    void forget(std::int64_t id);

    QObject connections_;  // parent of the requests' connections
    Limits limits_;
    std::map<std::int64_t, std::unique_ptr<Request>> requests_;
    std::int64_t nextId_ = 1;
};

}  // namespace hw
