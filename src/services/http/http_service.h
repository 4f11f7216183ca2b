#pragma once

#include <QNetworkAccessManager>
#include <chrono>
#include <map>
#include <memory>

#include "channel/host_service.h"

namespace hw {

// "plugin:http|…": carries out the page's requests within the granted address scope.
// The address is checked before anything is sent; a request that makes no progress for
// `idleTimeout` fails without a status; redirects are followed here, never from https to
// http, and credentials are dropped once a redirect leaves the origin.
class HttpService : public HostService {
  public:
    explicit HttpService(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                         std::chrono::milliseconds unreadBodyLifetime = std::chrono::minutes(2));
    ~HttpService() override;

    std::string_view name() const override { return "http"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

    class Request;

  private:
    void fetch(const nlohmann::json& args, const CallContext& context, const Settle& settle);
    Request* find(const nlohmann::json& args, std::string_view command);
    void forget(std::int64_t id);

    QNetworkAccessManager network_;
    std::chrono::milliseconds idleTimeout_;
    std::chrono::milliseconds unreadBodyLifetime_;
    std::map<std::int64_t, std::unique_ptr<Request>> requests_;
    std::int64_t nextId_ = 1;
};

}  // namespace hw
