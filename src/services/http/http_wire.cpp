/*
 * Builds the head a page's request is sent with, then reads the answer in two stages.
 * parseResponseHead splits the status line and header lines off the front of a buffer.
 * BodyFramer::forResponse then decides from the method, status and framing headers where the body
 * ends, and take moves body bytes out of the incoming buffer as they arrive. The caller keeps
 * calling take until complete reports the end, passing whether the server closed the connection,
 * because a body framed by neither a length nor chunks ends only then.
 */
#include "services/http/http_wire.h"

#include <array>
#include <charconv>

namespace hw::wire {
namespace {

// Headers that frame the message or the connection: the client sets them itself, so a page's
// value can neither change where the body ends nor keep the connection for another request.
constexpr std::array<const char*, 10> kClientOwned = {
    "host",    "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te",
    "trailer", "expect",         "proxy-connection"};

// Lowers the page's name once and compares it with the table, which holds lowercase names only, so
// "Content-Length" and "CONTENT-LENGTH" both match.
bool clientOwned(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    for (const char* owned : kClientOwned) {
        if (lower == owned) return true;
    }
    return false;
}

// These methods get a Content-Length even with an empty body, so an empty POST sends
// "Content-Length: 0"; other methods get one only when a body is present.
bool methodSendsLength(const QByteArray& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

// Accepts only a whole non-negative base-10 number after trimming: " 42 " gives 42, while "",
// "4x", "-1" or a value past int64 give nullopt, because from_chars must reach the end without
// error.
std::optional<std::int64_t> decimal(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    std::int64_t value = 0;
    const char* end = trimmed.constData() + trimmed.size();
    const auto [at, error] = std::from_chars(trimmed.constData(), end, value);
    if (trimmed.isEmpty() || error != std::errc() || at != end || value < 0) return std::nullopt;
    return value;
}

// Works like decimal but in base 16 and without trimming, so the caller trims: "1a" gives 26.
std::optional<std::int64_t> hexadecimal(const QByteArray& text) {
    std::int64_t value = 0;
    const char* end = text.constData() + text.size();
    const auto [at, error] = std::from_chars(text.constData(), end, value, 16);
    if (text.isEmpty() || error != std::errc() || at != end || value < 0) return std::nullopt;
    return value;
}

}  // namespace

QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                       qint64 bodyLength) {
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
    head += "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& [name, value] : headers) {
        // Dropping framing headers here leaves the Host, Content-Length and Connection lines
        // written around this loop as the only ones of their kind.
        if (!clientOwned(name)) head += name + ": " + value + "\r\n";
    }
    if (bodyLength > 0 || methodSendsLength(method)) {
        head += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    }
    return head + "Connection: close\r\n\r\n";
}

std::optional<QByteArray> ResponseHead::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

HeadParse parseResponseHead(const QByteArray& buffer) {
    HeadParse parse;
    // The head ends at the first blank line; it is complete only when that line is in the buffer
    // and within the limit.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > kMaxHeadBytes) {
        // A head whose end lies past the limit leaves the buffer at least that large, so it is
        // refused; with no end found yet, NeedMore is returned until 64 KiB have arrived.
        if (buffer.size() >= kMaxHeadBytes) {
            parse.outcome = HeadParse::Outcome::Invalid;
            parse.error = "invalid answer: its head is larger than 64 KiB";
        }
        return parse;
    }
    const auto invalid = [&](const std::string& what) {
        parse.outcome = HeadParse::Outcome::Invalid;
        parse.error = "invalid answer: " + what;
        return parse;
    };
    // Splitting on LF and chopping a trailing CR accepts bare LF line ends as well as CRLF.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QByteArray statusLine = lines.front().chopped(lines.front().endsWith('\r') ? 1 : 0);
    // "HTTP/1.x 200 OK": the version, three digits, the reason (possibly empty).
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' ')) {
        return invalid("no status line");
    }
    // In "HTTP/1.1 404 Not Found", mid(9, 3) gives "404" and mid(13) gives "Not Found"; a status
    // line of exactly 12 bytes leaves the reason empty.
    const auto status = decimal(statusLine.mid(9, 3));
    if (!status || *status < 100 || *status > 599) return invalid("no status line");
    parse.head.status = static_cast<int>(*status);
    parse.head.reason = statusLine.mid(13);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Refuses lines without a name, continuation lines that start with whitespace, and names
        // that contain blanks, such as "Content-Length : 5".
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t' ||
            line.left(colon).contains(' ') || line.left(colon).contains('\t')) {
            return invalid("a malformed header line");
        }
        // Values are trimmed, and repeated names are kept in order, so forResponse sees every
        // Transfer-Encoding and Content-Length.
        parse.head.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    parse.outcome = HeadParse::Outcome::Complete;
    // Includes the four bytes of the blank line, so the body starts right after them.
    parse.consumed = end + 4;
    return parse;
}

BodyFramer BodyFramer::forResponse(const QByteArray& method, const ResponseHead& head,
                                   std::string* error) {
    BodyFramer framer;
    const int status = head.status;
    // Answers to HEAD, and 1xx, 204 and 304 answers, have no body: done_ is set while the mode
    // stays None, so take moves nothing and complete is true at once.
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) {
        framer.done_ = true;
        return framer;
    }
    QByteArray codings;
    std::optional<std::int64_t> length;
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Repeated Transfer-Encoding headers are joined in order, so the last coding across
            // all of them decides.
            codings += (codings.isEmpty() ? "" : ",") + value;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // "5, 5", or two headers with the same value, is accepted as 5; any differing or
            // non-numeric part, such as "5, 6", fails the answer.
            for (const QByteArray& part : value.split(',')) {
                const auto parsed = decimal(part);
                if (!parsed || (length && *length != *parsed)) {
                    *error = "invalid answer: an invalid Content-Length";
                    return framer;
                }
                length = parsed;
            }
        }
    }
    // Transfer-Encoding takes precedence over Content-Length: a last coding of chunked is read
    // chunk by chunk, and any other coding runs until the connection closes.
    if (!codings.isEmpty()) {
        const QByteArray last = codings.split(',').back().trimmed().toLower();
        framer.mode_ = last == "chunked" ? Mode::Chunked : Mode::UntilClose;
    } else if (length) {
        framer.mode_ = Mode::Length;
        framer.remaining_ = *length;
        // A length of zero is complete before any byte arrives.
        framer.done_ = *length == 0;
    } else {
        framer.mode_ = Mode::UntilClose;
    }
    return framer;
}

// Keeps its place across calls, so a chunk-size line or a CRLF split between two network reads
// stays in input until more bytes arrive.
bool BodyFramer::take(QByteArray& input, QByteArray& output, std::string* error) {
    switch (mode_) {
        case Mode::None:
            return true;
        case Mode::UntilClose:
            // Every byte counts as body until the server closes.
            output += input;
            input.clear();
            return true;
        case Mode::Length: {
            // With 10 bytes left and 25 in input, 10 move and 15 stay for whatever follows.
            const qsizetype n =
                static_cast<qsizetype>(std::min<std::int64_t>(remaining_, input.size()));
            output += input.left(n);
            input.remove(0, n);
            remaining_ -= n;
            done_ = remaining_ == 0;
            return true;
        }
        case Mode::Chunked:
            break;
    }
    // Size reads a hex size line, Data copies that many bytes, and DataEnd expects the CRLF after
    // them; a size of zero leads to Trailer, whose lines are read until an empty one ends the
    // body.
    while (!done_ && !input.isEmpty()) {
        if (chunk_ == Chunk::Data) {
            const qsizetype n =
                static_cast<qsizetype>(std::min<std::int64_t>(remaining_, input.size()));
            output += input.left(n);
            input.remove(0, n);
            remaining_ -= n;
            if (remaining_ == 0) chunk_ = Chunk::DataEnd;
            continue;
        }
        if (chunk_ == Chunk::DataEnd) {
            // Fewer than two bytes cannot yet show whether the CRLF is there.
            if (input.size() < 2) return true;
            if (!input.startsWith("\r\n")) {
                *error = "invalid answer: a malformed chunked body";
                return false;
            }
            input.remove(0, 2);
            chunk_ = Chunk::Size;
            continue;
        }
        const qsizetype lineEnd = input.indexOf("\r\n");
        if (lineEnd < 0) {
            // A size or trailer line still missing its CRLF may grow to 64 KiB before the body
            // counts as malformed.
            if (input.size() > kMaxHeadBytes) {
                *error = "invalid answer: a malformed chunked body";
                return false;
            }
            return true;
        }
        const QByteArray line = input.left(lineEnd);
        input.remove(0, lineEnd + 2);
        if (chunk_ == Chunk::Trailer) {
            // Trailer fields are read and thrown away; only the empty line ends the body.
            done_ = line.isEmpty();
            continue;
        }
        const qsizetype extension = line.indexOf(';');
        // Chunk extensions after ';' are ignored: "1a;name=v" is a chunk of 26 bytes.
        const auto size = hexadecimal(line.left(extension < 0 ? line.size() : extension).trimmed());
        if (!size) {
            *error = "invalid answer: a malformed chunked body";
            return false;
        }
        remaining_ = *size;
        chunk_ = *size == 0 ? Chunk::Trailer : Chunk::Data;
    }
    return true;
}

// done_ is never set in until-close mode, so only the closed flag ends that body.
bool BodyFramer::complete(bool closed) const {
    return done_ || (mode_ == Mode::UntilClose && closed);
}

}  // namespace hw::wire
