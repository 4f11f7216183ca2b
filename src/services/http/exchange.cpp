#include "services/http/exchange.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>

#include "services/http/session.h"

namespace hw::http {
namespace {

// Headers that frame the message or the connection: the client sets them itself, so a
// caller's value can neither change where the body ends nor keep the connection for another
// request.
constexpr std::array<std::string_view, 10> kClientOwned = {
    "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
    "trailer", "expect",         "proxy-connection"};

// A redirect's body is read only so its connection can carry the next hop; one that is
// larger than any redirect page ends the connection instead.
constexpr std::int64_t kMaxDroppedBytes = 64 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || at != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

}  // namespace

bool isFramingHeader(std::string_view name) {
    for (const auto owned : kClientOwned) {
        if (equalsIgnoringCase(name, owned)) return true;
    }
    return false;
}

std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

Exchange::Exchange(Session& session, const Hop& hop, Handlers handlers, std::string_view userAgent)
    : session_(&session),
      handlers_(std::move(handlers)),
      easy_(curl_easy_init()),
      body_(hop.body),
      serial_(nextSerial()) {
    const SessionOptions& options = session.options();
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_URL, hop.url.toEncoded(QUrl::RemoveFragment).constData());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);  // every hop is the owner's to check
    curl_easy_setopt(easy_, CURLOPT_SHARE, session.share());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // One answer at a time per connection: a body held back holds back its connection only.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Transfer codings are decoded ("gzip, chunked") or refused; content codings are the
    // answer's own and reach the caller as sent.
    curl_easy_setopt(easy_, CURLOPT_TRANSFER_ENCODING, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy_, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(options.idleConnectionLifetime.count()));
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, std::string(userAgent).c_str());
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (hop.bufferBytes > 0) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, hop.bufferBytes);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Exchange::onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

    bool typed = false;
    bool accepts = false;
    for (const auto& [name, value] : hop.headers) {
        if (isFramingHeader(name)) continue;
        typed = typed || equalsIgnoringCase(name, "Content-Type");
        accepts = accepts || equalsIgnoringCase(name, "Accept");
        // "Name;" is libcurl's way to send a header without a value ("Name:" removes it).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // Nothing beyond what the caller asked for: no form type for a body, no expectation that
    // waits for an interim answer.
    if (!typed) headerList_ = curl_slist_append(headerList_, "Content-Type:");
    if (!accepts) headerList_ = curl_slist_append(headerList_, "Accept:");
    headerList_ = curl_slist_append(headerList_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);

    const std::string& method = hop.method;
    const bool sendsBody =
        !body_.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.constData());
        if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

Exchange::~Exchange() {
    if (session_ && started_) session_->remove(*this);
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
}

void Exchange::start() {
    started_ = true;
    session_->add(*this);
}

void Exchange::setBody(Body mode) {
    mode_ = mode;
    if (mode == Body::Hold || !paused_ || ended_ || !session_) return;
    paused_ = false;
    // May hand over what libcurl held at once, through onWrite.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    session_->kick();
}

std::size_t Exchange::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Exchange*>(self)->header(std::string_view(data, size * count));
}

std::size_t Exchange::header(std::string_view line) {
    if (handlers_.moved) handlers_.moved(static_cast<std::int64_t>(line.size()));
    if (headReady_) return line.size();  // trailers after a chunked body
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer before it is forgotten.
        head_ = Head{};
        const auto firstSpace = line.find(' ');
        const std::string_view rest =
            firstSpace == std::string_view::npos ? std::string_view() : line.substr(firstSpace + 1);
        const auto secondSpace = rest.find(' ');
        const auto code = decimal(trimmed(rest.substr(0, secondSpace)));
        head_.status = code && *code <= 999 ? static_cast<int>(*code) : 0;
        if (secondSpace != std::string_view::npos)
            head_.reason = std::string(trimmed(rest.substr(secondSpace + 1)));
        return line.size();
    }
    const std::string_view content = trimmed(line);
    if (content.empty()) {
        if (head_.status >= 100 && head_.status < 200 && head_.status != 101) return line.size();
        if (const auto length = head_.header("Content-Length")) head_.contentLength = decimal(*length);
        headReady_ = true;
        if (session_) session_->headArrived(*this);
        return line.size();
    }
    // A NUL would cut the value short for many readers; such a line is not handed on.
    if (line.find('\0') != std::string_view::npos) return line.size();
    if ((line.front() == ' ' || line.front() == '\t') && !head_.headers.empty()) {
        head_.headers.back().second += " " + std::string(content);
        return line.size();
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos || colon == 0) return line.size();
    head_.headers.emplace_back(std::string(trimmed(content.substr(0, colon))),
                               std::string(trimmed(content.substr(colon + 1))));
    return line.size();
}

std::size_t Exchange::onWrite(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Exchange*>(self)->write(data, size * count);
}

std::size_t Exchange::write(const char* data, std::size_t size) {
    if (!headDelivered_ || mode_ == Body::Hold) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (handlers_.moved) handlers_.moved(static_cast<std::int64_t>(size));
    if (mode_ == Body::Drop) {
        dropped_ += static_cast<std::int64_t>(size);
        if (dropped_ <= kMaxDroppedBytes) return size;
    } else if (handlers_.bytes(data, size)) {
        return size;
    }
    // A body refused half-way leaves its connection in no state for another request, even
    // when libcurl has read it to its end already.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    return 0;
}

int Exchange::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* exchange = static_cast<Exchange*>(self);
    if (uploaded > exchange->uploaded_) {
        if (exchange->handlers_.moved) exchange->handlers_.moved(uploaded - exchange->uploaded_);
        exchange->uploaded_ = uploaded;
    }
    return 0;
}

void Exchange::deliverHead() {
    if (headDelivered_) return;
    headDelivered_ = true;
    handlers_.head(head_);  // may end or destroy this exchange
}

std::string Exchange::failureReason(CURLcode code) const {
    if (code == CURLE_COULDNT_CONNECT) {
        long error = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &error);
        if (error != 0) return std::strerror(static_cast<int>(error));
    }
    if (error_[0] != '\0') return error_;
    return curl_easy_strerror(code);
}

void Exchange::deliverEnd(CURLcode code) {
    ended_ = true;
    std::optional<Failure> failure;
    if (code != CURLE_OK) {
        Failure::Kind kind = headReady_ ? Failure::Kind::BrokenOff : Failure::Kind::NoConnection;
        if (code == CURLE_WRITE_ERROR) kind = Failure::Kind::Stopped;
        if (code == CURLE_UNSUPPORTED_PROTOCOL) kind = Failure::Kind::Refused;
        failure = Failure{kind, failureReason(code)};
    }
    handlers_.done(std::move(failure));  // may destroy this exchange
}

}  // namespace hw::http
