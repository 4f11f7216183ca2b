#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::http {

class Session;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it goes to one address (a redirect makes a new one).
struct Hop {
    std::string method = "GET";
    QUrl url;
    HeaderList headers;  // the caller's, framing headers already left out
    QByteArray body;
    long bufferBytes = 0;  // what libcurl reads at once; 0: its default
};

// The status line and headers of a final answer (not an interim 1xx).
struct Head {
    int status = 0;
    std::string reason;
    HeaderList headers;  // as sent, in order; a line holding a NUL is left out
    std::optional<std::int64_t> contentLength;

    std::optional<std::string> header(std::string_view name) const;  // the first, any case
};

// Why an exchange ended without its whole answer.
struct Failure {
    enum class Kind { NoConnection, BrokenOff, Stopped, Refused };
    Kind kind;
    std::string reason;  // the system's or the TLS library's words
};

// One HTTP exchange over the session: the request of one hop, its answer's head, and as much
// of its body as the owner takes. libcurl never follows redirects here; only http and https
// are spoken, certificates are verified, and transfer codings are decoded or refused.
class Exchange {
  public:
    // What becomes of body bytes as they arrive.
    enum class Body {
        Hold,  // left on the network (the transfer pauses) until the owner takes them
        Take,  // handed to `bytes`
        Drop,  // read and forgotten (a redirect's small body), so the connection can be reused
    };

    struct Handlers {
        // The final head. Outside libcurl: the owner may do anything, ending the exchange too.
        std::function<void(const Head&)> head;
        // Body bytes in Take mode. Inside libcurl: only store them; false ends the exchange
        // (the owner knows why).
        std::function<bool(const char* data, std::size_t size)> bytes;
        // Bytes moved on the network either way. Inside libcurl: only count.
        std::function<void(std::int64_t count)> moved;
        // The end: nothing when the answer came whole. Outside libcurl; the owner may destroy
        // the exchange here.
        std::function<void(std::optional<Failure>)> done;
    };

    Exchange(Session& session, const Hop& hop, Handlers handlers, std::string_view userAgent);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void start();
    void setBody(Body mode);

    // For the session.
    CURL* handle() const { return easy_; }
    std::uint64_t serial() const { return serial_; }
    bool headPending() const { return headReady_ && !headDelivered_; }
    void deliverHead();
    void deliverEnd(CURLcode code);
    void detach() { session_ = nullptr; }

  private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    std::size_t header(std::string_view line);
    std::size_t write(const char* data, std::size_t size);
    std::string failureReason(CURLcode code) const;

    Session* session_;
    Handlers handlers_;
    CURL* easy_;
    curl_slist* headerList_ = nullptr;
    QByteArray body_;
    std::uint64_t serial_;
    Head head_;
    bool headReady_ = false;
    bool headDelivered_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool paused_ = false;
    Body mode_ = Body::Hold;
    std::int64_t dropped_ = 0;
    curl_off_t uploaded_ = 0;
    char error_[CURL_ERROR_SIZE] = {};
};

// The header names that frame a message or steer its connection: the client's own, never the
// caller's.
bool isFramingHeader(std::string_view name);

}  // namespace hw::http
