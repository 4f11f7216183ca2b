#pragma once

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/http/exchange.h"

namespace hw::http {

// A request through the redirects it meets, each hop checked before anything is sent to it:
// never from https to http, never more than ten, credentials dropped once a hop leaves the
// origin, and each address put to the owner's `admit` (the page's allow-list, the updater's
// https rule). Ends with the first answer that is not a redirect.
class FollowedRequest {
  public:
    // A text refuses the address; nothing is sent to it.
    using Admit = std::function<std::optional<std::string>(const QUrl&)>;

    struct Handlers {
        // The final answer's head, from `url` (the last hop).
        std::function<void(const Head&, const QUrl& url)> head;
        std::function<bool(const char* data, std::size_t size)> bytes;  // see Exchange
        std::function<void(std::int64_t count)> moved;                   // see Exchange
        // The end: nothing when the answer came whole. A refused hop ends it as Refused with
        // the whole text. The owner may destroy this object here, and in `head`.
        std::function<void(std::optional<Failure>)> done;
    };

    FollowedRequest(Session& session, Hop first, Admit admit, Handlers handlers,
                    std::string userAgent);
    ~FollowedRequest();
    FollowedRequest(const FollowedRequest&) = delete;
    FollowedRequest& operator=(const FollowedRequest&) = delete;

    // Checks and sends the first address on the next turn of the event loop, so no handler
    // runs from within this call.
    void start();
    // The first address, when it was not known at construction.
    void setUrl(const QUrl& url) { hop_.url = url; }
    // Ends it; no handler runs afterwards.
    void stop();
    // What becomes of the final answer's body (held until the owner says otherwise).
    void setBody(Exchange::Body mode);

    const QUrl& url() const { return hop_.url; }

  private:
    void send();
    void onHead(const Head& head);
    void onDone(std::optional<Failure> failure);
    void fail(Failure failure);

    Session& session_;
    Hop hop_;
    Admit admit_;
    Handlers handlers_;
    std::string userAgent_;
    std::unique_ptr<Exchange> exchange_;
    std::optional<Hop> next_;  // the redirect's target, sent once its answer is read
    int redirects_ = 0;
    bool stopped_ = false;
    Exchange::Body mode_ = Exchange::Body::Hold;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The User-Agent of the program's requests: its name and version.
std::string userAgent();

}  // namespace hw::http
