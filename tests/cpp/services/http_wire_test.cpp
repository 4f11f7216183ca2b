// The bytes of a request as the client writes them, and how it takes an answer apart.
#include "services/http/http_wire.h"

#include <gtest/gtest.h>

namespace hw::wire {
namespace {

// The cases pin down the framing rules. The target is path plus query with the fragment dropped,
// or "/" when there is no path. Host comes from the URL, without the port when it is the default,
// and with brackets for IPv6. The empty POST gets Content-Length: 0 while the GETs get none.
// Connection: close always comes last. The page's Host, Content-Length, Transfer-Encoding,
// Connection and Expect headers are dropped, while X-Kept goes through.
TEST(HttpWire, RequestHeadFramesTheMessageItself) {
    struct Case {
        const char* name;
        QByteArray method;
        const char* url;
        HeaderList headers;
        // The body's length in bytes; the body itself is not part of the head.
        qint64 body;
        QByteArray head;
    } cases[] = {
        {"path and query",
         "GET",
         "http://localhost:3030/api/bridge/queue?x=1#frag",
         {{"Authorization", "Bearer t"}},
         0,
         "GET /api/bridge/queue?x=1 HTTP/1.1\r\nHost: localhost:3030\r\n"
         "Authorization: Bearer t\r\nConnection: close\r\n\r\n"},
        {"no path, default port",
         "GET",
         "https://cloud.hoopwright.example",
         {},
         0,
         "GET / HTTP/1.1\r\nHost: cloud.hoopwright.example\r\nConnection: close\r\n\r\n"},
        {"encoded path",
         "GET",
         "http://h/items/a%20b/file",
         {},
         0,
         "GET /items/a%20b/file HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
        {"a numeric IPv6 host",
         "GET",
         "http://[::1]:3030/",
         {},
         0,
         "GET / HTTP/1.1\r\nHost: [::1]:3030\r\nConnection: close\r\n\r\n"},
        {"a body",
         "POST",
         "http://h/pair",
         {{"Content-Type", "application/json"}},
         12,
         "POST /pair HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
         "Content-Length: 12\r\nConnection: close\r\n\r\n"},
        {"an empty POST",
         "POST",
         "http://h/printed",
         {},
         0,
         "POST /printed HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"the page's framing headers are the client's",
         "POST",
         "http://h/x",
         {{"host", "evil.example"},
          {"Content-Length", "0"},
          {"Transfer-Encoding", "chunked"},
          {"connection", "keep-alive"},
          {"Expect", "100-continue"},
          {"X-Kept", "1"}},
         3,
         "POST /x HTTP/1.1\r\nHost: h\r\nX-Kept: 1\r\nContent-Length: 3\r\nConnection: "
         "close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestHead(c.method, QUrl(c.url), c.headers, c.body), c.head) << c.name;
    }
}

// Values are trimmed of surrounding spaces, "Content-Type:text/plain " giving "text/plain". An
// empty value is kept, header() matches names without regard to case, and consumed stops exactly
// where the body begins.
TEST(HttpWire, ResponseHeads) {
    const auto complete = parseResponseHead(
        "HTTP/1.1 201 Created\r\nX-Reply: yes\r\nContent-Type:text/plain \r\nX-Empty:\r\n\r\nbody");
    ASSERT_EQ(complete.outcome, HeadParse::Outcome::Complete);
    EXPECT_EQ(complete.head.status, 201);
    EXPECT_EQ(complete.head.reason, "Created");
    EXPECT_EQ(complete.head.headers,
              (HeaderList{{"X-Reply", "yes"}, {"Content-Type", "text/plain"}, {"X-Empty", ""}}));
    EXPECT_EQ(complete.head.header("content-type"), "text/plain");
    EXPECT_EQ(QByteArray("HTTP/1.1 201 Created\r\nX-Reply: yes\r\nContent-Type:text/plain "
                         "\r\nX-Empty:\r\n\r\nbody")
                  .mid(complete.consumed),
              "body");

    // HTTP/1.0 is accepted, and a status line with no reason gives an empty reason.
    const auto noReason = parseResponseHead("HTTP/1.0 204\r\n\r\n");
    ASSERT_EQ(noReason.outcome, HeadParse::Outcome::Complete);
    EXPECT_EQ(noReason.head.status, 204);
    EXPECT_EQ(noReason.head.reason, "");

    // Without the blank line that ends the head, the parser asks for more bytes instead of
    // failing.
    EXPECT_EQ(parseResponseHead("HTTP/1.1 200 OK\r\nX-A: 1\r\n").outcome,
              HeadParse::Outcome::NeedMore);
    // Refused in order: version 2, a two-digit status, a four-digit status, a status below 100, a
    // line that is not HTTP, a header without a colon, a name with a space, a folded continuation
    // line, and a head longer than kMaxHeadBytes with no end.
    for (const QByteArray& invalid :
         {QByteArray("HTTP/2 200 OK\r\n\r\n"), QByteArray("HTTP/1.1 20 OK\r\n\r\n"),
          QByteArray("HTTP/1.1 2000 OK\r\n\r\n"), QByteArray("HTTP/1.1 099 X\r\n\r\n"),
          QByteArray("SSH-2.0-OpenSSH\r\n\r\n"), QByteArray("HTTP/1.1 200 OK\r\nNoColon\r\n\r\n"),
          QByteArray("HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n"),
          QByteArray("HTTP/1.1 200 OK\r\nA: 1\r\n folded\r\n\r\n"),
          QByteArray("HTTP/1.1 200 OK\r\nA: ") + QByteArray(kMaxHeadBytes, 'x')}) {
        const auto parse = parseResponseHead(invalid);
        EXPECT_EQ(parse.outcome, HeadParse::Outcome::Invalid) << invalid.left(40).toStdString();
        EXPECT_TRUE(parse.error.starts_with("invalid answer: ")) << parse.error;
    }
}

// A head with an empty reason, for framing cases that only need a status and headers.
ResponseHead headWith(int status, HeaderList headers) { return {status, "", std::move(headers)}; }

// Feeds the body to the framer in pieces of `piece` bytes: what it took and what it left.
struct Framed {
    // The bytes the framer emitted as body.
    QByteArray body;
    // Whatever was left in the input after the last take, which is bytes past the end of the body.
    QByteArray rest;
    bool complete = false;
    std::string error;
};

// The input buffer grows by one piece at a time. take removes the bytes it frames and appends body
// bytes to out.body, so leftover input ends up in rest. For "helloEXTRA" with length 5, body is
// "hello" and rest is "EXTRA".
Framed frame(const QByteArray& method, const ResponseHead& head, const QByteArray& wire,
             qsizetype piece, bool closedAtEnd = false) {
    Framed out;
    auto framer = BodyFramer::forResponse(method, head, &out.error);
    // forResponse reports an invalid head through the error pointer; the framer is then not used.
    if (!out.error.empty()) return out;
    QByteArray input;
    for (qsizetype at = 0; at < wire.size(); at += piece) {
        input += wire.mid(at, piece);
        // A false return means malformed input; the error is kept and feeding stops.
        if (!framer.take(input, out.body, &out.error)) return out;
    }
    out.rest = input;
    // closedAtEnd says whether the connection ended. That completes a body read until close but
    // never a short length-framed one.
    out.complete = framer.complete(closedAtEnd);
    return out;
}

TEST(HttpWire, BodyFraming) {
    // Chunk sizes are hex: 4 "Wiki", 5 "pedia", and E = 14 for " in\r\n\r\nchunks.". The extension
    // ";ext=1" and the trailer are skipped, and "NEXT" after the last chunk is left over. In the
    // case that uses it, chunked takes precedence over the Content-Length of 1.
    const QByteArray chunked =
        "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
        "0\r\nX-Trailer: 1\r\n\r\nNEXT";
    struct Case {
        const char* name;
        QByteArray method;
        ResponseHead head;
        QByteArray wire;
        bool closedAtEnd;
        QByteArray body;
        QByteArray rest;
        bool complete;
        std::string error;
    } cases[] = {
        {"a length", "GET", headWith(200, {{"Content-Length", "5"}}), "helloEXTRA", false, "hello",
         "EXTRA", true, ""},
        {"a length not yet reached", "GET", headWith(200, {{"Content-Length", "9"}}), "hello",
         false, "hello", "", false, ""},
        {"a length the server broke off", "GET", headWith(200, {{"Content-Length", "9"}}), "hello",
         true, "hello", "", false, ""},
        {"the same length twice", "GET",
         headWith(200, {{"Content-Length", "3"}, {"content-length", "3, 3"}}), "abc", false, "abc",
         "", true, ""},
        {"two different lengths", "GET",
         headWith(200, {{"Content-Length", "3"}, {"Content-Length", "4"}}), "abcd", false, "", "",
         false, "invalid answer: an invalid Content-Length"},
        {"a length that is no number", "GET", headWith(200, {{"Content-Length", "-1"}}), "", false,
         "", "", false, "invalid answer: an invalid Content-Length"},
        {"chunked, with extension and trailer", "GET",
         headWith(200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "1"}}), chunked, false,
         "Wikipedia in\r\n\r\nchunks.", "NEXT", true, ""},
        {"chunked, broken off", "GET", headWith(200, {{"Transfer-Encoding", "chunked"}}), "4\r\nWi",
         true, "Wi", "", false, ""},
        {"chunked, a size that is no number", "GET",
         headWith(200, {{"Transfer-Encoding", "chunked"}}), "zz\r\nWiki\r\n0\r\n\r\n", false, "",
         "", false, "invalid answer: a malformed chunked body"},
        {"chunked, data longer than its size", "GET",
         headWith(200, {{"Transfer-Encoding", "chunked"}}), "2\r\nWiki\r\n0\r\n\r\n", false, "Wi",
         "", false, "invalid answer: a malformed chunked body"},
        {"another coding: until the connection ends", "GET",
         headWith(200, {{"Transfer-Encoding", "gzip"}}), "abc", true, "abc", "", true, ""},
        {"no length: until the connection ends", "GET", headWith(200, {}), "abc", false, "abc", "",
         false, ""},
        {"no length, connection ended", "GET", headWith(200, {}), "abc", true, "abc", "", true, ""},
        {"HEAD has no body", "HEAD", headWith(200, {{"Content-Length", "99"}}), "", false, "", "",
         true, ""},
        {"204 has no body", "GET", headWith(204, {}), "NEXT", false, "", "NEXT", true, ""},
        {"304 has no body", "GET", headWith(304, {{"Content-Length", "99"}}), "", false, "", "",
         true, ""},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 3 split the input at every kind of boundary; 1000 hands over the whole
        // input at once.
        for (const qsizetype piece : {qsizetype{1}, qsizetype{3}, qsizetype{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Framed framed = frame(c.method, c.head, c.wire, piece, c.closedAtEnd);
            EXPECT_EQ(framed.error, c.error);
            // For an error case, the partial body and rest are not checked.
            if (!c.error.empty()) continue;
            EXPECT_EQ(framed.body, c.body);
            EXPECT_EQ(framed.rest, c.rest);
            EXPECT_EQ(framed.complete, c.complete);
        }
    }
}

// announcedLength gives the Content-Length only when a length-framed body follows. It is nullopt
// for chunked framing and for HEAD, even when the header says 300000000.
TEST(HttpWire, AnnouncedLength) {
    std::string error;
    EXPECT_EQ(
        BodyFramer::forResponse("GET", headWith(200, {{"Content-Length", "300000000"}}), &error)
            .announcedLength(),
        300000000);
    EXPECT_EQ(
        BodyFramer::forResponse("GET", headWith(200, {{"Transfer-Encoding", "chunked"}}), &error)
            .announcedLength(),
        std::nullopt);
    EXPECT_EQ(
        BodyFramer::forResponse("HEAD", headWith(200, {{"Content-Length", "300000000"}}), &error)
            .announcedLength(),
        std::nullopt);
}

}  // namespace
}  // namespace hw::wire
