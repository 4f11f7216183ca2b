#pragma once
// HTTP/1.1 as the page's requests travel: the request head the client writes, the response
// head it reads, and the framing of the body that follows. Pure functions over bytes; the
// connection itself is the request's (http_request.*).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>

namespace hw::wire {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The head of a request for `url` (absolute, http or https): the request line, Host, the
// page's headers (but those that frame the message, which are the client's own), the body's
// length, and "Connection: close": one connection carries one request.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                       qint64 bodyLength);

struct ResponseHead {
    int status = 0;
    QByteArray reason;
    HeaderList headers;  // as sent, in order

    std::optional<QByteArray> header(const QByteArray& name) const;  // the first, any case
};

// A response head is never larger than this.
inline constexpr qsizetype kMaxHeadBytes = 64 * 1024;

struct HeadParse {
    enum class Outcome { NeedMore, Complete, Invalid } outcome = Outcome::NeedMore;
    ResponseHead head;
    qsizetype consumed = 0;  // bytes of the buffer the head took, with its blank line
    std::string error;
};

// Reads one response head from the front of `buffer`.
HeadParse parseResponseHead(const QByteArray& buffer);

// Where the body of a response ends.
class BodyFramer {
  public:
    // Decides from the request's method and the response head; an invalid framing (two
    // different lengths, a length that is not a number) is an error.
    static BodyFramer forResponse(const QByteArray& method, const ResponseHead& head,
                                  std::string* error);

    // The announced length, when the head gives one.
    std::optional<std::int64_t> announcedLength() const {
        return mode_ == Mode::Length ? std::optional(remaining_) : std::nullopt;
    }

    // Moves body bytes from the front of `input` to `output`; bytes past the body's end stay
    // in `input`. Returns false with `error` set on a malformed chunked body.
    bool take(QByteArray& input, QByteArray& output, std::string* error);
    // Whether the body is complete; `closed`: the server has ended the connection.
    bool complete(bool closed) const;

  private:
    enum class Mode { None, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };
    Mode mode_ = Mode::None;
    Chunk chunk_ = Chunk::Size;
    std::int64_t remaining_ = 0;  // of the body (Length) or of the current chunk (Chunked)
    bool done_ = false;
};

}  // namespace hw::wire
