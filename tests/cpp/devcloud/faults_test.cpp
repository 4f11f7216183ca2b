/*
 * Tests fault injection in the dev cloud. A fault is posted on the control side with a path glob,
 * an optional method and an action, and it then replaces or disturbs the answers of the bridge
 * routes that match. A fault is used once by default, for a set number of times with times, or
 * until deleted with sticky. The request log records which fault, if any, met each request. Some
 * actions break the HTTP framing itself, so those tests read the raw bytes with rawExchange.
 */
#include "faults.hpp"

#include <chrono>
#include <future>

#include "test_client.hpp"

namespace devcloud::testing {
namespace {

using FaultsTest = DevCloudTest;

TEST(FaultPattern, StarStaysWithinASegmentAndDoubleStarCrossesThem) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // A pattern without wildcards must equal the whole path. A single * spans exactly one path
    // segment, while ** spans any number of segments.
    const Case cases[] = {
        {"/api/bridge/queue", "/api/bridge/queue", true},
        {"/api/bridge/queue", "/api/bridge/queue/x", false},
        {"/api/bridge/items/*/file", "/api/bridge/items/1001/file", true},
        {"/api/bridge/items/*/file", "/api/bridge/items/10/01/file", false},
        {"/api/bridge/items/*/label", "/api/bridge/items/1/label/printed", false},
        {"/api/bridge/**", "/api/bridge/items/1/label/printed", true},
        {"/api/updates/**", "/api/bridge/queue", false},
        {"/downloads/*/*", "/downloads/r1/update-1.4.0.tar.gz", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(globMatch(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
}

TEST_F(FaultsTest, OneShotFaultAppliesOnceThenTheRouteAnswers) {
    const auto device = seedDevice();
    // A fault without sticky or times applies to one request only.
    const int id = control(
        "POST", "/faults",
        {{"path", "/api/bridge/queue"}, {"action", "status"}, {"status", 503}})["fault"]["id"];

    auto faulted = get("/api/bridge/queue", device.token);
    EXPECT_EQ(faulted->status, 503);
    EXPECT_EQ(get("/api/bridge/queue", device.token)->status, 200);
    // Once a one-time fault has been used, it is gone from the fault list.
    EXPECT_EQ(control("GET", "/faults")["faults"], json::array());
    // The log tells which request the fault met.
    const json log = control("GET", "/requests")["requests"];
    // Log entries follow request order: the first queue read met the fault, the second met none.
    EXPECT_EQ(log[0]["fault"], id);
    EXPECT_EQ(log[1]["fault"], nullptr);
}

TEST_F(FaultsTest, StickyFaultHoldsUntilClearedAndMatchesOnlyItsMethod) {
    const auto device = seedDevice();
    const std::string item = addItem(device.machineIds[0], "a.pes", "abc");
    // With a method set, the fault affects only POST requests to matching paths; the GET for the
    // file below passes through.
    const int id = control("POST", "/faults",
                           {{"method", "POST"},
                            {"path", "/api/bridge/items/*/events"},
                            {"action", "status"},
                            {"status", 500},
                            {"sticky", true}})["fault"]["id"];
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            post("/api/bridge/items/" + item + "/events", device.token, R"({"type":"loaded"})")
                ->status,
            500);
    EXPECT_EQ(get("/api/bridge/items/" + item + "/file", device.token)->status, 200);

    // Deleting by id ends a sticky fault, and the route answers normally again.
    control("DELETE", "/faults/" + std::to_string(id));
    EXPECT_EQ(
        post("/api/bridge/items/" + item + "/events", device.token, R"({"type":"loaded"})")->status,
        200);

    // With times set to 2, the fault would apply twice. Clearing every fault with DELETE /faults
    // after the first use means the second request is answered normally.
    control("POST", "/faults",
            {{"path", "/api/bridge/**"}, {"action", "status"}, {"status", 400}, {"times", 2}});
    EXPECT_EQ(get("/api/bridge/queue", device.token)->status, 400);
    control("DELETE", "/faults");
    EXPECT_EQ(get("/api/bridge/queue", device.token)->status, 200);
}

TEST_F(FaultsTest, ReplacementAnswersCarryTheirStatusBodyAndLocation) {
    const auto device = seedDevice();
    struct Case {
        json fault;
        int status;
        std::string body;
        std::string location;
    };
    const std::vector<Case> cases = {
        {{{"action", "status"}, {"status", 401}}, 401, R"({"error":"injected fault"})", ""},
        {{{"action", "status"}, {"status", 204}}, 204, "", ""},
        {{{"action", "status"}, {"status", 304}}, 304, "", ""},
        {{{"action", "status"}, {"status", 200}, {"body", R"({"items":[]})"}},
         200,
         R"({"items":[]})",
         ""},
        {{{"action", "empty"}}, 200, "", ""},
        {{{"action", "notJson"}},
         200,
         "<html><body>Service temporarily unavailable</body></html>",
         ""},
        {{{"action", "redirect"}, {"location", "http://127.0.0.1:9/elsewhere"}},
         302,
         "",
         "http://127.0.0.1:9/elsewhere"},
    };
    // Each case posts a one-time fault on the queue path and uses it up at once, so cases do not
    // leak into each other. The request after the loop answers 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        json fault = c.fault;
        fault["path"] = "/api/bridge/queue";
        control("POST", "/faults", fault);
        auto answer = get("/api/bridge/queue", device.token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        EXPECT_EQ(answer->get_header_value("Location"), c.location);
    }
    EXPECT_EQ(get("/api/bridge/queue", device.token)->status, 200);
}

TEST_F(FaultsTest, CutOffAnnouncesTheWholeLengthAndClosesShort) {
    const auto device = seedDevice();
    const std::string bytes(1000, 'x');
    const std::string item = addItem(device.machineIds[0], "a.pes", bytes);
    control("POST", "/faults",
            {{"path", "/api/bridge/items/*/file"}, {"action", "cutOff"}, {"bytes", 300}});

    // httplib would report the short body as a failed read, so the raw exchange keeps what arrived
    // before the server closed the connection.
    const std::string answer =
        rawExchange(cloud.port(), "GET /api/bridge/items/" + item +
                                      "/file HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                      device.token + "\r\n\r\n");
    const size_t headerEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << answer;
    // The header still announces all 1000 bytes.
    EXPECT_NE(answer.substr(0, headerEnd).find("Content-Length: 1000"), std::string::npos)
        << answer.substr(0, headerEnd);
    // Only the first 300 bytes follow the header before the connection closes.
    EXPECT_EQ(answer.substr(headerEnd + 4), bytes.substr(0, 300));
}

TEST_F(FaultsTest, NoLengthSendsChunksWithoutContentLength) {
    const auto device = seedDevice();
    const std::string item = addItem(device.machineIds[0], "a.pes", "design bytes");
    control("POST", "/faults", {{"path", "/api/bridge/items/*/file"}, {"action", "noLength"}});
    auto answer = get("/api/bridge/items/" + item + "/file", device.token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "design bytes");
    EXPECT_FALSE(answer->has_header("Content-Length"));
    // With this action the body is sent in chunks with no length header, and the client still
    // receives it whole.
    EXPECT_EQ(answer->get_header_value("Transfer-Encoding"), "chunked");
}

TEST_F(FaultsTest, HangHoldsTheRequestUntilItsFaultIsCleared) {
    const auto device = seedDevice();
    const int id = control("POST", "/faults",
                           {{"path", "/api/bridge/queue"}, {"action", "hang"}})["fault"]["id"];
    // The held request runs on its own thread with its own client, so the test can go on while it
    // waits.
    auto held = std::async(std::launch::async, [&] {
        httplib::Client other("127.0.0.1", cloud.port());
        auto answer = other.Get("/api/bridge/queue", {{"Authorization", "Bearer " + device.token}});
        return answer ? answer->status : -1;
    });
    // No answer arrives within 300 ms while the hang fault is in place.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Other routes go on meanwhile.
    EXPECT_EQ(get("/api/bridge/machines", device.token)->status, 200);

    control("DELETE", "/faults/" + std::to_string(id));
    // Deleting the fault releases the held request, which then gets the route's normal 200 answer.
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(held.get(), 200);
}

TEST_F(FaultsTest, BadFaultSpecsAreRefused) {
    // The specs are, in turn: an unknown action, a status action without a status, a spec without
    // a path, a redirect without a location, and a status outside the valid range.
    for (const json& spec :
         {json{{"path", "/x"}, {"action", "explode"}}, json{{"path", "/x"}, {"action", "status"}},
          json{{"action", "empty"}}, json{{"path", "/x"}, {"action", "redirect"}},
          json{{"path", "/x"}, {"action", "status"}, {"status", 999}}}) {
        // The spec is posted directly to the control route so that its 400 status can be read.
        auto answer = client->Post("/_control/faults", spec.dump(), "application/json");
        EXPECT_EQ(answer->status, 400) << spec.dump();
    }
}

}  // namespace
}  // namespace devcloud::testing
