#pragma once

#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/call_result.h"
#include "channel/url_scope.h"
#include "services/http/followed_request.h"
#include "services/http/http_service.h"
#include "services/http/progress_watch.h"

namespace hw {

// One request of the page, from its start to the delivery of its body.
//
// The body stays on the network until the page asks for it: the transfer pauses, and TCP
// holds the server back beyond what the connection buffers, so a body nobody reads costs no
// memory and is dropped with the request after `unreadBodyLifetime`. The progress rules count
// only while the page waits (for the answer or for the body).
class HttpService::Request {
  public:
    Request(http::Session& session, http::Hop hop, std::shared_ptr<const UrlScope> scope,
            const Limits& limits, std::function<void()> expire);
    ~Request();

    // Settles with the status line and headers once they are in (redirects followed).
    void whenResponse(Settle settle);
    // Settles with the whole body, as bytes, once it is in.
    void whenBody(Settle settle);
    bool awaitingResponse() const { return static_cast<bool>(responseWaiter_); }
    bool readingBody() const { return static_cast<bool>(bodyWaiter_); }
    // Ends the request; waiting calls fail with "request cancelled".
    void cancel();

  private:
    enum class State { Sending, Answered, Done, Failed };

    void onHead(const http::Head& head, const QUrl& url);
    bool take(const char* data, std::size_t size);
    void onDone(std::optional<http::Failure> failure);
    void deliverBody();
    void startTaking();
    void fail(std::string text);
    void updateWaiting();

    std::int64_t maxBodyBytes_;
    std::string method_;
    http::FollowedRequest request_;
    http::ProgressWatch watch_;
    QTimer unread_;

    State state_ = State::Sending;
    std::optional<std::string> failure_;
    std::optional<std::string> stopReason_;  // why the body was refused mid-way
    nlohmann::json response_;
    std::vector<std::uint8_t> received_;
    std::optional<std::int64_t> announced_;
    bool bodyHandedOver_ = false;
    Settle responseWaiter_;
    Settle bodyWaiter_;
};

}  // namespace hw
