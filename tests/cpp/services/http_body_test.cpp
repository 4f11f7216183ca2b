// Bodies as a hostile or broken cloud sends them: far larger than any design file, unread by
// the page, announced or unpacked beyond the cap.
#include "http_test_fixture.h"

namespace hw {
namespace {

using nlohmann::json;
using test::HttpServiceTest;
using test::TestServer;
using namespace std::chrono_literals;

// Fills size bytes cycling through the alphabet, so byte i is 'a' + i % 26; for example, byte 27
// is 'b'. The expected bodies below are compared whole against this.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST_F(HttpServiceTest, ABodyThePageHasNotAskedForStaysOnTheNetwork) {
    http_ = std::make_unique<HttpService>(5s, 10s);  // writing 32 MiB takes the server a while
    const QByteArray large = pattern(32 * 1024 * 1024);
    TestServer server([&](const auto&) { return TestServer::response(200, "OK", large); });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/file.pes")}});
    ASSERT_TRUE(response.ok) << response.json();

    // Held back: far more than the socket buffers of both ends can hold is still unsent.
    test::runEvents(500ms);
    // More than 16 MiB still unsent after half a second shows the service did not drain the body
    // before the page asked for it.
    EXPECT_GT(server.unsentBytes(), 16 * 1024 * 1024);

    // Reading the body drains the server, so afterwards nothing is left unsent.
    EXPECT_TRUE(body(response) == large);
    EXPECT_EQ(server.unsentBytes(), 0);
}

TEST_F(HttpServiceTest, AnUnreadBodyIsDroppedWithItsConnection) {
    // Same setup as the previous test, but the second duration is 300 ms. The connection must then
    // disappear on its own and the request id must be unknown.
    http_ = std::make_unique<HttpService>(5s, 300ms);
    const QByteArray large = pattern(32 * 1024 * 1024);
    TestServer server([&](const auto&) { return TestServer::response(200, "OK", large); });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/file.pes")}});
    ASSERT_TRUE(response.ok) << response.json();
    test::runEvents(100ms);
    // 100 ms in, the body is still waiting on its open connection.
    EXPECT_EQ(server.liveConnections(), 1);  // held, not taken
    EXPECT_TRUE(test::waitUntil([&] { return server.liveConnections() == 0; }, 5s));
    const auto read = readBody(response);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value.get<std::string>().substr(0, 100),
              "unknown request " + std::to_string(rid_));
}

// Body cap of 1024 bytes, passed as the third argument of HttpService in the tests below.
constexpr std::int64_t kCap = 1024;

// Wraps body in chunked transfer coding: pieces of at most piece bytes, each headed by its size in
// hex, then the zero-size last chunk. For example, 1124 bytes in pieces of 300 give chunks sized
// 12c, 12c, 12c and e0.
QByteArray chunked(const QByteArray& body, qsizetype piece) {
    QByteArray out = TestServer::head(200, "OK", {{"Transfer-Encoding", "chunked"}});
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(HttpServiceTest, BodiesBeyondTheCapAreRefusedAndReleased) {
    http_ = std::make_unique<HttpService>(2s, 2s, kCap);
    const std::string tooLarge = "response body too large: more than 1024 bytes";
    // A length announced beyond the cap fails the send itself. Bodies whose size is not known up
    // front (chunked or closed by the server) pass the send and fail only when read.
    struct Case {
        const char* name;
        QByteArray answer;
        std::string sendFailure;  // empty: the answer comes
        std::string readFailure;  // empty: the body comes whole
    } cases[] = {
        {"announced beyond the cap", TestServer::response(200, "OK", pattern(kCap + 1)), tooLarge,
         ""},
        {"announced beyond the cap, failing status",
         TestServer::response(500, "Server Error", pattern(50 * kCap)), tooLarge, ""},
        {"exactly the cap", TestServer::response(200, "OK", pattern(kCap)), "", ""},
        {"chunked beyond the cap", chunked(pattern(kCap + 100), 300), "", tooLarge},
        {"chunked within the cap", chunked(pattern(kCap), 300), "", ""},
        {"without a length, beyond the cap",
         TestServer::head(200, "OK", {{"Connection", "close"}}) + pattern(kCap + 1), "", tooLarge},
    };
    // Each case gets a fresh server and scope, so connections from earlier cases cannot affect it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](const auto&) { return c.answer; });
        scope_ = scopeFor({&server});
        const auto response = send({{"method", "GET"}, {"url", server.url("/file.pes")}});
        if (!c.sendFailure.empty()) {
            EXPECT_FALSE(response.ok);
            EXPECT_EQ(response.value, c.sendFailure);
        } else {
            ASSERT_TRUE(response.ok) << response.json();
            const auto read = readBody(response);
            if (c.readFailure.empty()) {
                EXPECT_TRUE(read.ok) << read.json();
            } else {
                EXPECT_FALSE(read.ok);
                EXPECT_EQ(read.value, c.readFailure);
            }
        }
        // A refused body's connection is closed; one read whole may be kept for the next
        // request. Either way the service lets go of the request.
        if (!c.sendFailure.empty() || !c.readFailure.empty()) {
            EXPECT_TRUE(test::waitUntil([&] { return server.liveConnections() == 0; }, 5s));
        }
        // A short run of the event loop lets the service drop the request before it is asked
        // again.
        test::runEvents(10ms);
        // Whether the first read succeeded or was refused, a second read of the same request must
        // find it gone.
        const auto again = call("fetch_read_body", {{"rid", rid_}});
        EXPECT_FALSE(again.ok);
        EXPECT_EQ(again.value, "unknown request " + std::to_string(rid_));
    }
}

// A HEAD answer carries no body, so a Content-Length far over the cap is accepted and the body
// reads as empty.
TEST_F(HttpServiceTest, AHeadAnswerMayAnnounceALargeBody) {
    http_ = std::make_unique<HttpService>(2s, 2s, kCap);
    TestServer server([](const auto&) {
        return TestServer::head(200, "OK", {{"Content-Length", "999999"}});
    });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "HEAD"}, {"url", server.url("/file.pes")}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(body(response), "");
}

TEST_F(HttpServiceTest, ABodyThatBreaksOffFailsWithTheClientsText) {
    TestServer server([](const auto&) {
        // The server closes after sending 9 of the 100 announced bytes. The read must fail with
        // the client's own error, not the time-out text.
        return TestServer::head(200, "OK", {{"Content-Length", "100"}, {"Connection", "close"}}) +
               "only part";
    });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/file.pes")}});
    ASSERT_TRUE(response.ok) << response.json();
    const auto read = readBody(response);
    EXPECT_FALSE(read.ok) << read.json();
    EXPECT_NE(read.value, "request timed out");
}

}  // namespace
}  // namespace hw
