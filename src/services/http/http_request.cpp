/*
 * Serves one page request through a small state machine: Sending until the final head arrives,
 * then Answered, then Done, or Failed at any point. FollowedRequest does the network work, and
 * ProgressWatch fails the request when progress stalls, but only while the page waits. The unread_
 * timer calls the owner's expire callback when an answer or failure sits unclaimed. Two single
 * waiters, one for the head and one for the body, are each settled once. The body stays held on
 * the network until whenBody switches the transfer to Take, and it is capped at maxBodyBytes_ both
 * by Content-Length and while it arrives.
 */
#include "services/http/http_request.h"

namespace hw {
namespace {

// These answers carry no body, so their Content-Length is neither checked against the cap nor used
// to reserve memory; a HEAD announcing 10 GB passes.
bool answerHasNoBody(const std::string& method, int status) {
    return method == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
}

}  // namespace

// With a cap of 1048576 this reads "response body too large: more than 1048576 bytes".
std::string bodyTooLargeText(std::int64_t maxBytes) {
    return "response body too large: more than " + std::to_string(maxBytes) + " bytes";
}

HttpService::Request::Request(http::Session& session, http::Hop hop,
                              std::shared_ptr<const UrlScope> scope, const Limits& limits,
                              std::function<void()> expire)
    : maxBodyBytes_(limits.maxBodyBytes),
      method_(hop.method),
      request_(
          session, std::move(hop),
          [scope = std::move(scope)](const QUrl& url) -> std::optional<std::string> {
              // Runs for the first address and for every redirect target; a null scope refuses all
              // of them.
              if (scope && scope->admits(url)) return std::nullopt;
              return urlNotAllowedText(url.toString(QUrl::FullyEncoded).toStdString());
          },
          {.head = [this](const http::Head& head, const QUrl& url) { onHead(head, url); },
           .bytes = [this](const char* data, std::size_t size) { return take(data, size); },
           .moved = [this](std::int64_t count) { watch_.moved(count); },
           .done = [this](std::optional<http::Failure> failure) { onDone(std::move(failure)); }},
          http::userAgent()),
      watch_(limits.progress, [this](http::ProgressWatch::Stall) { fail("request timed out"); }) {
    // A body nobody reads is not kept for ever.
    unread_.setSingleShot(true);
    unread_.setInterval(limits.unreadBodyLifetime);
    // The timer is the connection's context, so the expire callback cannot fire after this Request
    // is gone.
    QObject::connect(&unread_, &QTimer::timeout, &unread_, std::move(expire));
    // State is Sending here, so the watch counts from the very start.
    updateWaiting();
    request_.start();
}

HttpService::Request::~Request() = default;

void HttpService::Request::updateWaiting() {
    // An answered request that nobody reads is not timed out by the progress rules; only unread_
    // ends it.
    watch_.setWaiting(state_ == State::Sending || (state_ == State::Answered && bodyWaiter_));
}

void HttpService::Request::onHead(const http::Head& head, const QUrl& url) {
    // With a cap of 1000000, an announced length of 2000000 fails before the page sees any head; a
    // missing length counts as 0 here, and take enforces the cap instead.
    if (!answerHasNoBody(method_, head.status) && head.contentLength.value_or(0) > maxBodyBytes_) {
        return fail(bodyTooLargeText(maxBodyBytes_));
    }
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : head.headers) headers.push_back({name, value});
    // Headers stay a list of [name, value] pairs, so their order and any repeated names survive.
    response_ = {
        {"status", head.status},
        {"statusText", head.reason},
        {"url", url.toString(QUrl::FullyEncoded).toStdString()},
        {"headers", std::move(headers)},
    };
    if (!answerHasNoBody(method_, head.status)) announced_ = head.contentLength;
    state_ = State::Answered;
    // std::exchange empties the waiter before calling it, so a whenResponse made from inside the
    // call queues anew instead of being refused.
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::success(response_));
    if (state_ != State::Answered) return;  // the waiter's answer may have ended the request
    if (bodyWaiter_) {
        startTaking();
    } else {
        // With nobody reading yet, the body stays held and the clock for an unread body starts.
        unread_.start();
    }
    updateWaiting();
}

// Inside the transfer: only keeps the bytes.
bool HttpService::Request::take(const char* data, std::size_t size) {
    // For example, 900000 bytes held plus a 200000-byte chunk against a 1000000 cap: the reason is
    // kept, and false makes the exchange end the transfer and refuse its connection for reuse.
    if (received_.size() + size > static_cast<std::size_t>(maxBodyBytes_)) {
        stopReason_ = bodyTooLargeText(maxBodyBytes_);
        return false;
    }
    received_.insert(received_.end(), data, data + size);
    return true;
}

void HttpService::Request::onDone(std::optional<http::Failure> failure) {
    // The kept cap text takes precedence over the transfer's own error from being stopped.
    if (stopReason_) return fail(*stopReason_);
    if (failure) return fail(failure->reason);
    state_ = State::Done;
    watch_.stop();
    // Without a reader, the whole body waits in received_ until whenBody delivers it.
    if (bodyWaiter_) deliverBody();
}

void HttpService::Request::deliverBody() {
    bodyHandedOver_ = true;
    // The bytes move out and received_ is left empty, so a body is handed over at most once.
    std::exchange(bodyWaiter_, nullptr)(CallResult::ofBytes(std::exchange(received_, {})));
}

void HttpService::Request::fail(std::string text) {
    // Only the first failure counts, and its text is the one every later call sees.
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    request_.stop();
    watch_.stop();
    received_ = {};
    failure_ = text;
    if (responseWaiter_) std::exchange(responseWaiter_, nullptr)(CallResult::failure(text));
    if (bodyWaiter_) std::exchange(bodyWaiter_, nullptr)(CallResult::failure(text));
    // A failed request is also expired later, and until then later calls get its text.
    unread_.start();
}

void HttpService::Request::whenResponse(Settle settle) {
    if (responseWaiter_) {
        // The first call stays the one that settles with the answer.
        settle(CallResult::failure(kSecondSendText));
    } else if (state_ == State::Failed) {
        settle(CallResult::failure(*failure_));
    } else if (state_ == State::Sending) {
        responseWaiter_ = std::move(settle);
    } else {
        // When Answered or Done, the stored head settles at once.
        settle(CallResult::success(response_));
    }
}

void HttpService::Request::whenBody(Settle settle) {
    if (bodyWaiter_) {
        settle(CallResult::failure(kSecondReadText));
        return;
    }
    if (state_ == State::Failed) {
        settle(CallResult::failure(*failure_));
        return;
    }
    if (bodyHandedOver_) {  // handed over once, and not kept
        settle(CallResult::failure("body already read"));
        return;
    }
    bodyWaiter_ = std::move(settle);
    // When Done, the body is already whole and goes out without touching the transfer.
    if (state_ == State::Done) return deliverBody();
    if (state_ != State::Answered) return;  // still sending: the body follows the answer
    unread_.stop();
    updateWaiting();
    startTaking();
}

// Only now is room made for the body: one the page never reads costs nothing.
void HttpService::Request::startTaking() {
    // announced_ was checked against maxBodyBytes_ in onHead, so this reservation stays within the
    // cap.
    if (announced_) received_.reserve(static_cast<std::size_t>(*announced_));
    request_.setBody(http::Exchange::Body::Take);
}

void HttpService::Request::cancel() { fail("request cancelled"); }

}  // namespace hw
