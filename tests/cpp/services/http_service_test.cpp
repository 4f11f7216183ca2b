/*
 * Exercises HttpService through the fixture's fetch, fetch_send, fetch_read_body and
 * fetch_cancel_body calls against TestServers on loopback, with scope_ set by every test before
 * its first call. Some cases expect a refusal at fetch itself and then check that the server saw
 * no connection at all. Others expect a refusal or a failure only once fetch_send or
 * fetch_read_body runs. The tests cover the scope check, the round trip of method, headers and
 * body, error statuses, idle time-outs, connection failures, redirect rules for credentials and
 * methods, the redirect limit, releasing a body and rejecting arguments that cannot be read.
 */
#include "services/http/http_service.h"

#include <gtest/gtest.h>

#include "http_test_fixture.h"

namespace hw {
namespace {

using nlohmann::json;
using test::HttpServiceTest;
using test::TestServer;
using namespace std::chrono_literals;

// The scope admits only this server's own URL pattern. Each URL below differs from it in one
// respect: host spelling, scheme, port, or a user part in the authority.
TEST_F(HttpServiceTest, AddressOutsideTheScopeIsNeverContacted) {
    TestServer server([](const auto&) { return TestServer::response(200, "OK", "x"); });
    scope_ = scopeFor({&server});
    // The same server under another name, another port, another scheme.
    const std::string port = std::to_string(server.port());
    for (const std::string& url : std::vector<std::string>{
             "http://localhost:" + port + "/api", "https://127.0.0.1:" + port + "/api",
             "http://127.0.0.1:1/api", "http://user@127.0.0.1:" + port + "/api"}) {
        // Only fetch runs, because the scope refusal comes there, before any rid exists. The
        // message repeats the URL exactly as it was given.
        const auto result =
            call("fetch", {{"method", "GET"}, {"url", url}, {"headers", json::array()}});
        EXPECT_FALSE(result.ok) << url;
        EXPECT_EQ(result.value, "url not allowed on the configured scope: " + url);
    }
    // Lets any connection started in the background show up before the count is read.
    test::runEvents(200ms);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpServiceTest, RequestAndResponseRoundTrip) {
    TestServer server([](const TestServer::Request& r) {
        return TestServer::response(201, "Created", "answer:" + r.body,
                                    {{"X-Reply", "yes"}, {"Content-Type", "text/plain"}});
    });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "POST"},
                                {"url", server.url("/api/bridge/pair?x=1")},
                                {"headers", {{"Authorization", "Bearer t"}, {"X-Custom", "v"}}},
                                {"body", base64("{\"code\":\"K7\"}")}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(response.value.at("status"), 201);
    EXPECT_EQ(response.value.at("statusText"), "Created");
    EXPECT_EQ(response.value.at("url"), server.url("/api/bridge/pair?x=1").toStdString());
    // Answer headers come as [name, value] pairs, so the test searches the dumped JSON for that
    // pair.
    EXPECT_NE(response.value.at("headers").dump().find(R"(["X-Reply","yes"])"), std::string::npos);
    EXPECT_EQ(body(response), "answer:{\"code\":\"K7\"}");

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& seen = server.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/bridge/pair?x=1");
    EXPECT_EQ(seen.headers.value("authorization"), "Bearer t");
    EXPECT_EQ(seen.headers.value("x-custom"), "v");
}

// An error status is still a successful call: ok is true and the status and body can be read. Only
// failures to get an answer make ok false.
TEST_F(HttpServiceTest, ErrorStatusesAreAnswersWithTheirBody) {
    TestServer server([](const auto&) { return TestServer::response(401, "Unauthorized", "no"); });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/api/bridge/queue")}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(response.value.at("status"), 401);
    EXPECT_EQ(body(response), "no");
}

TEST_F(HttpServiceTest, NoProgressEndsTheRequestWithoutStatus) {
    // A handler returning nullopt writes no answer. With the fixture's 300 ms idle limit,
    // fetch_send ends with the time-out text.
    TestServer silent([](const auto&) { return std::nullopt; });
    scope_ = scopeFor({&silent});
    const auto result = send({{"method", "GET"}, {"url", silent.url("/api/bridge/queue")}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "request timed out");
}

TEST_F(HttpServiceTest, ABodyThatStallsTimesOutWhenRead) {
    // The head announces 100 bytes but only 4 follow. fetch_send succeeds because the head is
    // complete, and the stall shows only when the body is read.
    TestServer stalling([](const auto&) -> std::optional<QByteArray> {
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    });
    scope_ = scopeFor({&stalling});
    const auto response = send({{"method", "GET"}, {"url", stalling.url("/file")}});
    ASSERT_TRUE(response.ok) << response.json();
    const auto read = call("fetch_read_body", {{"rid", response.value.at("bodyRid")}});
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, "request timed out");
}

// The server is destroyed at the end of the inner block, but scope_ still admits its URL. The
// request therefore passes the scope check and fails at connecting, with a non-empty message that
// is not the time-out text.
TEST_F(HttpServiceTest, NoConnectionFailsWithTheClientsText) {
    std::string url;
    {
        TestServer gone([](const auto&) { return std::nullopt; });
        scope_ = scopeFor({&gone});
        url = gone.url("/x").toStdString();
    }  // nothing listens on the port any more
    const auto result = send({{"method", "GET"}, {"url", url}});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.value.get<std::string>().empty());
    EXPECT_NE(result.value, "request timed out");
}

// The relative Location "/new" resolves on the same origin. The second request still carries
// Authorization, and the answer's url is the final URL.
TEST_F(HttpServiceTest, RedirectWithinTheOriginKeepsTheToken) {
    TestServer server([](const TestServer::Request& r) {
        if (r.path == "/old") return TestServer::response(302, "Found", "", {{"Location", "/new"}});
        return TestServer::response(200, "OK", "here");
    });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"},
                                {"url", server.url("/old")},
                                {"headers", {{"Authorization", "Bearer t"}}}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(response.value.at("status"), 200);
    EXPECT_EQ(response.value.at("url"), server.url("/new").toStdString());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].headers.value("authorization"), "Bearer t");
}

// Both servers are in scope, so the 307 hop to the other origin is followed. The test expects
// Authorization and Cookie to be left off that hop, while method and body are kept.
TEST_F(HttpServiceTest, RedirectToAnotherOriginDropsTheToken) {
    TestServer third([](const auto&) { return TestServer::response(200, "OK", "file"); });
    const QByteArray target = third.url("/file.pes");
    TestServer cloud([target](const auto&) {
        return TestServer::response(307, "Temporary Redirect", "", {{"Location", target}});
    });
    scope_ = scopeFor({&cloud, &third});
    const auto response = send({{"method", "POST"},
                                {"url", cloud.url("/api/bridge/items/1/file")},
                                {"headers", {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}}},
                                {"body", base64("{}")}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(body(response), "file");
    ASSERT_EQ(third.requests().size(), 1u);
    EXPECT_FALSE(third.requests()[0].headers.contains("authorization"));
    EXPECT_FALSE(third.requests()[0].headers.contains("cookie"));
    EXPECT_EQ(third.requests()[0].method, "POST");  // 307 keeps method and body
    EXPECT_EQ(third.requests()[0].body, "{}");
}

// A 303 continues as GET with no body. The handler's echo "GET:" shows both the method and the
// empty body.
TEST_F(HttpServiceTest, SeeOtherContinuesAsGetWithoutBody) {
    TestServer server([](const TestServer::Request& r) {
        if (r.path == "/form")
            return TestServer::response(303, "See Other", "", {{"Location", "/done"}});
        return TestServer::response(200, "OK", r.method + ":" + r.body);
    });
    scope_ = scopeFor({&server});
    const auto response =
        send({{"method", "POST"}, {"url", server.url("/form")}, {"body", base64("data")}});
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(body(response), "GET:");
}

// Every answer redirects. Eleven requests is the first one plus ten followed redirects before the
// call fails with "too many redirects".
TEST_F(HttpServiceTest, EndlessRedirectsEnd) {
    TestServer loop([](const auto&) {
        return TestServer::response(302, "Found", "", {{"Location", "/again"}});
    });
    scope_ = scopeFor({&loop});
    const auto result = send({{"method", "GET"}, {"url", loop.url("/start")}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "too many redirects");
    EXPECT_EQ(loop.requests().size(), 11u);
}

// Releasing a body answers null both for a real bodyRid and for an unknown rid such as 12345.
TEST_F(HttpServiceTest, AnUnreadBodyCanBeReleased) {
    TestServer server([](const auto&) { return TestServer::response(204, "No Content", ""); });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/x")}});
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(call("fetch_cancel_body", {{"rid", response.value.at("bodyRid")}}).json(), "null");
    EXPECT_EQ(call("fetch_cancel_body", {{"rid", 12345}}).json(), "null");
}

TEST_F(HttpServiceTest, AHeaderValueWithALineBreakOrNulSendsNothing) {
    TestServer server([](const auto&) { return TestServer::response(200, "OK", ""); });
    scope_ = scopeFor({&server});
    const std::string url = server.url("/api/bridge/queue").toStdString();
    // Every value holds CR, LF or NUL; the first tries to smuggle a second request. The length 7
    // keeps the embedded NUL, which a plain C string would cut off. The message names X-A even
    // though the valid X-Ok comes first.
    for (const std::string& value :
         {std::string("v\r\nContent-Length: 0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x"),
          std::string("v\rX-B: 1"), std::string("v\nX-B: 1"), std::string("v\0after", 7),
          std::string("\r\n")}) {
        const auto result =
            call("fetch",
                 {{"method", "GET"}, {"url", url}, {"headers", {{"X-Ok", "1"}, {"X-A", value}}}});
        EXPECT_FALSE(result.ok) << json(value).dump();
        EXPECT_EQ(result.value,
                  "invalid args `headers` for command `plugin:http|fetch`: the value of header X-A "
                  "holds CR, LF or NUL");
    }
    test::runEvents(100ms);
    // None of the refused calls reached the server.
    EXPECT_EQ(server.connections(), 0);

    // Tabs and text beyond ASCII are field content and go out as they are.
    const auto response =
        send({{"method", "GET"}, {"url", url}, {"headers", {{"X-A", "a\tb \u00e9"}}}});
    ASSERT_TRUE(response.ok) << response.json();
    // Exactly one request arrived, the accepted one.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.value("x-a"), "a\tb \xc3\xa9");
    EXPECT_EQ(server.requests()[0].path, "/api/bridge/queue");
}

TEST_F(HttpServiceTest, ArgumentsThatCannotBeReadSendNothing) {
    TestServer server([](const auto&) { return TestServer::response(200, "OK", ""); });
    scope_ = scopeFor({&server});
    const std::string url = server.url("/x").toStdString();
    // In order: no url, a method with a space, a header entry without a value, a header name with
    // a space, and a body that is not base64. Each one fails at fetch.
    for (const json& args :
         {json{{"method", "GET"}}, json{{"method", "GE T"}, {"url", url}},
          json{{"method", "GET"}, {"url", url}, {"headers", {{"a"}}}},
          json{{"method", "GET"}, {"url", url}, {"headers", {{"Bad Name", "v"}}}},
          json{{"method", "GET"}, {"url", url}, {"body", "%%%"}}}) {
        EXPECT_FALSE(call("fetch", args).ok) << args.dump();
    }
    test::runEvents(100ms);
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace hw
