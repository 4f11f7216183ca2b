/*
 * Checks the server's record of incoming requests through the shared DevCloudTest fixture. A
 * hand-written request goes over a raw socket so header case and byte content reach the server
 * untouched, then the log is read back through the control routes. Control calls are not recorded,
 * so each log holds only the requests under test. The second test reads the log from a point with
 * since, then clears it and the events with DELETE /logs.
 */
#include "base64.hpp"
#include "test_client.hpp"

namespace devcloud::testing {
namespace {

using RequestLogTest = DevCloudTest;

TEST_F(RequestLogTest, RecordsHeadersAndBodyExactlyAsSent) {
    const auto device = seedDevice();
    const std::string item = addItem(device.machineIds[0], "a.pes", "a");
    // Non-ASCII note, a raw-target id and header case as the client wrote them.
    const std::string body = "{\"type\":\"failed\",\"note\":\"nit \xC5\xA1patn\xC4\x9B\"}";
    // The request is written out by hand instead of going through the client so the lowercase
    // authorization header and the exact body bytes arrive as sent. rawExchange reads until the
    // peer closes, so Connection: close is what lets it return.
    const std::string request = "POST /api/bridge/items/" + item + "/events HTTP/1.1\r\n" +
                                "Host: localhost:3030\r\n"
                                "authorization: Bearer " +
                                device.token + "\r\n" +
                                "Content-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    ASSERT_EQ(rawExchange(cloud.port(), request).rfind("HTTP/1.1 200", 0), 0u);

    const json log = control("GET", "/requests")["requests"];
    ASSERT_EQ(log.size(), 1u) << "control calls are not recorded";
    const json& entry = log[0];
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["path"], "/api/bridge/items/" + item + "/events");
    // Headers come back sorted by name compared without case (authorization before Connection),
    // each keeping the case it was sent in, not in sending order.
    EXPECT_EQ(entry["headers"], json::parse(R"([["authorization","Bearer )" + device.token + R"("],
      ["Connection","close"],["Content-Length",")" +
                                            std::to_string(body.size()) + R"("],
      ["Content-Type","application/json"],["Host","localhost:3030"]])"));
    EXPECT_EQ(entry["body"], body);
    EXPECT_EQ(entry["bodyBase64"], base64Encode(body));
    EXPECT_EQ(control("GET", "/events")["events"][0]["note"], "nit \xC5\xA1patn\xC4\x9B");
}

TEST_F(RequestLogTest, KeepsArrivalOrderAndRawTargetsAndCanBeReadSinceAPointAndCleared) {
    const auto device = seedDevice();
    get("/api/bridge/queue", device.token);
    get("/api/bridge/machines?x=1%202", device.token);
    // A request to an unknown route is logged all the same.
    client->Get("/no/such/route");
    // Bytes that are not valid UTF-8 are checked through bodyBase64: FF 00 FE regroups into the
    // six-bit values 63, 48, 3 and 62, which encode as /wD+.
    const std::vector<uint8_t> notUtf8 = {0xFF, 0x00, 0xFE};
    client->Post("/api/bridge/pair", std::string(notUtf8.begin(), notUtf8.end()),
                 "application/octet-stream");

    const json log = control("GET", "/requests")["requests"];
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["path"], "/api/bridge/queue");
    EXPECT_EQ(log[1]["path"], "/api/bridge/machines?x=1%202");
    EXPECT_EQ(log[1]["decodedPath"], "/api/bridge/machines");
    EXPECT_EQ(log[2]["path"], "/no/such/route");
    EXPECT_EQ(log[3]["bodyBase64"], "/wD+");

    // since is exclusive: reading after the second entry's seq returns only the third and fourth
    // entries.
    const uint64_t seen = log[1]["seq"];
    const json later = control("GET", "/requests?since=" + std::to_string(seen))["requests"];
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0]["path"], "/no/such/route");

    // One call clears both the request log and the recorded events.
    control("DELETE", "/logs");
    EXPECT_EQ(control("GET", "/requests")["requests"], json::array());
    EXPECT_EQ(control("GET", "/events")["events"], json::array());
}

}  // namespace
}  // namespace devcloud::testing
