/*
 * Carries one request through its redirects, one Exchange per hop. send first puts the address to
 * admit and then starts an Exchange whose head and done handlers come back here, while bytes and
 * moved go straight to the owner. onHead either hands a final answer on or works out the next Hop,
 * switches the current body to Drop and parks the hop in next_. onDone then sends that hop or
 * reports the end. start defers the first send to the event loop, and the shared alive_ flag lets
 * that deferred call notice that this object was destroyed.
 */
#include "services/http/followed_request.h"

#include <QTimer>
#include <algorithm>

#include "services/http/redirect_rules.h"
#include "services/http/session.h"

namespace hw::http {
namespace {

// Compared in lower case; these are removed from the next hop when nextRedirect asks for
// credentials to be dropped.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "cookie",
                                                   "proxy-authorization"};

std::string lower(std::string text) {
    // Each byte goes through unsigned char because std::tolower is undefined for negative char
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isCredential(const std::string& name) {
    const std::string key = lower(name);
    return std::find(std::begin(kCredentialHeaders), std::end(kCredentialHeaders), key) !=
           std::end(kCredentialHeaders);
}

}  // namespace

std::string userAgent() { return HW_USER_AGENT; }

FollowedRequest::FollowedRequest(Session& session, Hop first, Admit admit, Handlers handlers,
                                 std::string userAgent)
    : session_(session),
      hop_(std::move(first)),
      admit_(std::move(admit)),
      handlers_(std::move(handlers)),
      userAgent_(std::move(userAgent)) {}

FollowedRequest::~FollowedRequest() { *alive_ = false; }

void FollowedRequest::start() {
    // The lambda holds its own copy of alive_, so a request destroyed before the timer fires sets
    // it false and this is never touched; a stop before that turn also cancels the send.
    QTimer::singleShot(0, [this, alive = alive_] {
        if (*alive && !stopped_) send();
    });
}

void FollowedRequest::stop() {
    stopped_ = true;
    // Destroying a started Exchange removes it from the session, so none of its handlers can run
    // afterwards.
    exchange_.reset();
}

void FollowedRequest::setBody(Exchange::Body mode) {
    mode_ = mode;
    // While a redirect is pending, the current exchange must keep Drop for the redirect's body;
    // mode_ is kept and applied to the final answer in onHead.
    if (exchange_ && !next_) exchange_->setBody(mode);
}

void FollowedRequest::send() {
    if (admit_) {
        if (auto refusal = admit_(hop_.url)) return fail({Failure::Kind::Refused, *refusal});
    }
    // bytes only runs in Take mode, so a redirect's body, read in Drop mode, never reaches the
    // owner.
    exchange_ = std::make_unique<Exchange>(
        session_, hop_,
        Exchange::Handlers{.head = [this](const Head& head) { onHead(head); },
                           .bytes = handlers_.bytes,
                           .moved = handlers_.moved,
                           .done = [this](std::optional<Failure> failure) { onDone(failure); }},
        userAgent_);
    exchange_->start();
}

void FollowedRequest::onHead(const Head& head) {
    const auto location = head.header("Location");
    // A final answer gets the owner's mode (Hold unless setBody said otherwise) before the owner
    // sees its head.
    if (!isRedirectStatus(head.status) || !location) {
        exchange_->setBody(mode_);
        handlers_.head(head, hop_.url);  // may destroy this
        return;
    }
    // The hop after kMaxRedirects redirects fails as Refused without being contacted.
    if (++redirects_ > kMaxRedirects) return fail({Failure::Kind::Refused, "too many redirects"});
    std::string error;
    const auto step = nextRedirect(hop_.url, QByteArray::fromStdString(hop_.method), head.status,
                                   QByteArray::fromStdString(*location), &error);
    if (!step) return fail({Failure::Kind::Refused, error});
    // Checked here, before the redirect's own body is read and anything goes to the hop.
    if (admit_) {
        if (auto refusal = admit_(step->target)) return fail({Failure::Kind::Refused, *refusal});
    }
    // Starts from the current hop, so the method, headers and body carry over unless the step says
    // to drop them.
    Hop next = hop_;
    next.url = step->target;
    next.method = step->method.toStdString();
    if (step->dropBody) {
        next.body.clear();
        // The Content-Type went with the body it described.
        std::erase_if(next.headers,
                      [](const auto& header) { return lower(header.first) == "content-type"; });
    }
    if (step->dropCredentials) {
        std::erase_if(next.headers, [](const auto& header) { return isCredential(header.first); });
    }
    next_ = std::move(next);
    // The redirect's body is read away so the next hop can have its connection.
    exchange_->setBody(Exchange::Body::Drop);
}

void FollowedRequest::onDone(std::optional<Failure> failure) {
    if (next_) {
        // Whether or not the redirect's body came whole: the answer was the redirect.
        hop_ = std::move(*next_);
        next_.reset();
        // The old exchange is released before send makes the new one, so only one is ever in the
        // session.
        exchange_.reset();
        send();
        return;
    }
    exchange_.reset();
    handlers_.done(std::move(failure));  // may destroy this
}

void FollowedRequest::fail(Failure failure) {
    // stop comes first so the exchange sends nothing further; fail may run inside the exchange's
    // head handler, which allows the exchange to end.
    stop();
    handlers_.done(std::move(failure));  // may destroy this
}

}  // namespace hw::http
