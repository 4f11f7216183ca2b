/*
 * Exercises the bridge HTTP API that a paired desktop device uses: pairing, machine lists,
 * binding, the queue, design files, item events, labels and token checks. Each test sets up
 * cloud-side state through control() and seedDevice() from the DevCloudTest fixture. It then calls
 * the bridge routes with get() and post(), which send the device's bearer token. Answers are
 * compared as parsed JSON, so key order in a body does not matter.
 */
#include <regex>

#include "test_client.hpp"

namespace devcloud::testing {
namespace {

using BridgeTest = DevCloudTest;

// Parses the body as JSON. This throws when the body is not JSON and dereferences the result
// without checking it, so callers use it only where a reply is expected.
json bodyOf(const httplib::Result& result) { return json::parse(result->body); }

TEST_F(BridgeTest, PairingCodeGivesADistinctTokenOnceUnlessReusable) {
    const std::string accountId = control("POST", "/accounts")["account"]["id"];
    const std::string code = control("POST", "/pairing-codes", {{"accountId", accountId}})["code"];
    // Codes made without an explicit value are eight uppercase letters or digits.
    EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z0-9]{8}")));
    const std::string pairing = json{{"code", code}, {"type", "desktop"}, {"name", "PC-1"}}.dump();

    auto first = client->Post("/api/bridge/pair", pairing, "application/json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    const std::string token = bodyOf(first)["deviceToken"];
    EXPECT_GE(token.size(), 32u);
    // A one-time code is used up by the first pairing, so the same request now answers 404.
    EXPECT_EQ(client->Post("/api/bridge/pair", pairing, "application/json")->status, 404);
    EXPECT_EQ(get("/api/bridge/machines", token)->status, 200);

    // A code given explicitly and marked reusable is kept as given and can pair any number of
    // times.
    const std::string standing =
        control("POST", "/pairing-codes",
                {{"accountId", accountId}, {"code", "ABCD2345"}, {"reusable", true}})["code"];
    EXPECT_EQ(standing, "ABCD2345");
    const std::string again =
        json{{"code", standing}, {"type", "desktop"}, {"name", "PC-2"}}.dump();
    const std::string second =
        bodyOf(client->Post("/api/bridge/pair", again, "application/json"))["deviceToken"];
    const std::string third =
        bodyOf(client->Post("/api/bridge/pair", again, "application/json"))["deviceToken"];
    // Each pairing issues a new token, even when the code is the same.
    EXPECT_NE(second, third);
    EXPECT_NE(second, token);
}

TEST_F(BridgeTest, MachinesAreListedInCreationOrderAndCreatedWithATrimmedName) {
    const auto device = seedDevice();
    // Only the first device's account counts: its two seeded machines plus the new one give 3
    // entries.
    seedDevice();  // another account's machines stay out of the list

    auto created =
        post("/api/bridge/machines", device.token, R"({"name":"  Sleeve arm \n","format":"JEF"})");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
    const json machine = bodyOf(created)["machine"];
    EXPECT_EQ(machine["name"], "Sleeve arm");
    EXPECT_EQ(machine["format"], "JEF");
    ASSERT_TRUE(machine["id"].is_string());

    const json list = bodyOf(get("/api/bridge/machines", device.token))["machines"];
    ASSERT_EQ(list.size(), 3u);
    // The list keeps creation order: the two seeded machines first, then the new one, with exactly
    // the id, name and format fields.
    EXPECT_EQ(list[0],
              json({{"id", device.machineIds[0]}, {"name", "Front hoop"}, {"format", "PES"}}));
    EXPECT_EQ(list[1]["id"], device.machineIds[1]);
    EXPECT_EQ(list[2], machine);

    // A name that trims to nothing is refused with 400.
    EXPECT_EQ(
        post("/api/bridge/machines", device.token, R"({"name":"   ","format":"PES"})")->status,
        400);
}

TEST_F(BridgeTest, BindingChoosesTheQueueAndItsBoundMachineId) {
    // seedDevice(false) leaves the device unbound, as the first queue read shows. The second
    // device belongs to another account.
    const auto device = seedDevice(false);
    const auto other = seedDevice();
    const std::string first = addItem(device.machineIds[0], "a.pes", "A");
    const std::string second = addItem(device.machineIds[0], "b.pes", "B");
    addItem(device.machineIds[1], "c.dst", "C");

    const json unbound = bodyOf(get("/api/bridge/queue", device.token));
    // With no binding, the queue is empty and boundMachineId is null rather than absent.
    EXPECT_EQ(unbound, json({{"items", json::array()}, {"boundMachineId", nullptr}}));

    auto bound =
        post("/api/bridge/bind", device.token, json{{"machineId", device.machineIds[0]}}.dump());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->status, 200);
    EXPECT_EQ(bodyOf(bound), json::object());

    const json queue = bodyOf(get("/api/bridge/queue", device.token));
    EXPECT_EQ(queue["boundMachineId"], device.machineIds[0]);
    // Only the bound machine's items are listed, in the order they were added, each with id,
    // filename and status.
    EXPECT_EQ(queue["items"],
              json::parse(R"([{"id":")" + first + R"(","filename":"a.pes","status":"queued"},
                                             {"id":")" +
                          second + R"(","filename":"b.pes","status":"queued"}])"));

    // A machine of another account is not this device's to bind.
    EXPECT_EQ(
        post("/api/bridge/bind", device.token, json{{"machineId", other.machineIds[0]}}.dump())
            ->status,
        404);
    // An unknown machine id gets the same 404 as a foreign one.
    EXPECT_EQ(post("/api/bridge/bind", device.token, R"({"machineId":"no-such"})")->status, 404);

    // The cloud side may move or drop the binding; the queue says so.
    control("PATCH", "/devices/" + device.deviceId, {{"boundMachineId", device.machineIds[1]}});
    const json moved = bodyOf(get("/api/bridge/queue", device.token));
    EXPECT_EQ(moved["boundMachineId"], device.machineIds[1]);
    EXPECT_EQ(moved["items"][0]["filename"], "c.dst");
    control("PATCH", "/devices/" + device.deviceId, {{"boundMachineId", nullptr}});
    EXPECT_EQ(bodyOf(get("/api/bridge/queue", device.token))["boundMachineId"], nullptr);
}

TEST_F(BridgeTest, ItemFileIsServedByteForByte) {
    const auto device = seedDevice();
    // The explicit length keeps the leading NUL byte, where a plain C string would stop. The body
    // and Content-Length must match these 13 bytes exactly.
    const std::string bytes("\x00\x01\xFF design \r\n\x1A", 13);
    const std::string id = addItem(device.machineIds[0], "logo.pes", bytes);

    auto file = get("/api/bridge/items/" + id + "/file", device.token);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, bytes);
    EXPECT_EQ(file->get_header_value("Content-Length"), "13");

    // An item created with only a size gets generated content of that many bytes. This checks a
    // body well past a small buffer.
    const std::string sized = control("POST", "/items",
                                      {{"machineId", device.machineIds[0]},
                                       {"filename", "big.pes"},
                                       {"size", 70000}})["item"]["id"];
    EXPECT_EQ(get("/api/bridge/items/" + sized + "/file", device.token)->body.size(), 70000u);
    // An unknown item id answers 404.
    EXPECT_EQ(get("/api/bridge/items/nope/file", device.token)->status, 404);
}

// The default seeding binds the first machine, since its items show in the queue without a bind
// call.
TEST_F(BridgeTest, ItemEventsMoveItemsThroughTheQueue) {
    const auto device = seedDevice();
    const std::string loaded = addItem(device.machineIds[0], "1.pes", "1");
    const std::string sewn = addItem(device.machineIds[0], "2.pes", "2");
    const std::string failed = addItem(device.machineIds[0], "3.pes", "3");
    const std::string events = "/api/bridge/items/";

    // Events are posted in this order, and the event log below keeps the same order.
    for (const auto& [id, body] :
         {std::pair{loaded, R"({"type":"loaded"})"}, std::pair{sewn, R"({"type":"sewn"})"},
          std::pair{failed, R"({"type":"failed","note":"thread broke"})"}}) {
        auto answer = post(events + id + "/events", device.token, body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << body;
        EXPECT_EQ(bodyOf(answer), json::object());
    }

    // A sewn item leaves the queue; loaded and failed items stay, with their new status.
    const json items = bodyOf(get("/api/bridge/queue", device.token))["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["id"], loaded);
    EXPECT_EQ(items[0]["status"], "loaded");
    EXPECT_EQ(items[1]["id"], failed);
    EXPECT_EQ(items[1]["status"], "failed");

    const json log = control("GET", "/events")["events"];
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["type"], "sewn");
    EXPECT_EQ(log[1]["itemId"], sewn);
    EXPECT_EQ(log[2]["note"], "thread broke");
    // An event sent without a note is logged with a null note.
    EXPECT_EQ(log[0]["note"], nullptr);

    // An unknown event type is refused with 400.
    EXPECT_EQ(post(events + loaded + "/events", device.token, R"({"type":"lost"})")->status, 400);
    // The sewn item has left the queue, so any further event for it answers 404.
    EXPECT_EQ(post(events + sewn + "/events", device.token, R"({"type":"loaded"})")->status, 404);
}

TEST_F(BridgeTest, PendingLabelsArePrintedAndLeaveTheList) {
    const auto device = seedDevice();
    const std::string withLabel = addItem(device.machineIds[0], "kiosk.pes", "k");
    const std::string noLabel = addItem(device.machineIds[0], "plain.pes", "p");
    control("POST", "/labels/pending", {{"itemId", withLabel}});
    // An item marked none: true is still listed as pending, but it has no label document.
    control("POST", "/labels/pending", {{"itemId", noLabel}, {"none", true}});

    EXPECT_EQ(bodyOf(get("/api/bridge/labels/pending", device.token)),
              json({{"ids", {withLabel, noLabel}}}));

    auto pdf = get("/api/bridge/items/" + withLabel + "/label", device.token);
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    // rfind with start 0 tests for a prefix: the label must begin with a PDF 1.4 header and
    // contain the filename.
    EXPECT_EQ(pdf->body.rfind("%PDF-1.4", 0), 0u);
    EXPECT_NE(pdf->body.find("kiosk.pes"), std::string::npos);
    // The item without a label answers 204 with no body.
    EXPECT_EQ(get("/api/bridge/items/" + noLabel + "/label", device.token)->status, 204);

    // This overload sends headers and no body at all, so the route must not require one.
    auto printed = client->Post("/api/bridge/items/" + withLabel + "/label/printed",
                                httplib::Headers{{"Authorization", "Bearer " + device.token}});
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->status, 200);
    EXPECT_EQ(bodyOf(printed), json::object());
    // Marking a label printed removes its id from the pending list; other ids stay.
    EXPECT_EQ(bodyOf(get("/api/bridge/labels/pending", device.token)), json({{"ids", {noLabel}}}));
}

TEST_F(BridgeTest, LabelPrintedWithoutAnyLengthHeaderIsAnsweredAtOnce) {
    // HTTP/1.1 gives a request without Content-Length or chunks no body; the server must not
    // wait for more.
    const auto device = seedDevice();
    const std::string id = addItem(device.machineIds[0], "k.pes", "k");
    control("POST", "/labels/pending", {{"itemId", id}});
    // The raw request has no Content-Length and no chunked encoding. Connection: close lets the
    // exchange end when the server answers.
    const std::string answer = rawExchange(
        cloud.port(), "POST /api/bridge/items/" + id +
                          "/label/printed HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                          device.token + "\r\nConnection: close\r\n\r\n");
    // The reply must begin with a 200 status line rather than time out.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_F(BridgeTest, TestLabelIsAPdf) {
    const auto device = seedDevice();
    auto pdf = get("/api/bridge/label/test", device.token);
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->status, 200);
    EXPECT_EQ(pdf->body.rfind("%PDF-", 0), 0u);
    // The test label's PDF text shows the words Test label.
    EXPECT_NE(pdf->body.find("(Test label) Tj"), std::string::npos);
}

// Every route except pairing must answer 401 to each bad credential, and must leave state
// unchanged.
TEST_F(BridgeTest, EveryRouteButPairingRefusesMissingUnknownAndRevokedTokens) {
    const auto device = seedDevice();
    const std::string id = addItem(device.machineIds[0], "x.pes", "x");
    control("POST", "/labels/pending", {{"itemId", id}});
    const auto revoked = seedDevice();
    // The revoke call reports how many tokens it revoked; here that is exactly one.
    EXPECT_EQ(control("POST", "/revoke", {{"deviceToken", revoked.token}})["revoked"], 1);

    struct Row {
        std::string method, path, body;
    };
    // Rows run in the listed order. In the success pass at the end, each row sees the state left
    // by the rows before it.
    const std::vector<Row> rows = {
        {"GET", "/api/bridge/machines", ""},
        {"POST", "/api/bridge/machines", R"({"name":"M","format":"PES"})"},
        {"POST", "/api/bridge/bind", R"({"machineId":")" + device.machineIds[0] + R"("})"},
        {"GET", "/api/bridge/queue", ""},
        {"GET", "/api/bridge/items/" + id + "/file", ""},
        {"POST", "/api/bridge/items/" + id + "/events", R"({"type":"loaded"})"},
        {"GET", "/api/bridge/labels/pending", ""},
        {"GET", "/api/bridge/items/" + id + "/label", ""},
        {"POST", "/api/bridge/items/" + id + "/label/printed", ""},
        {"GET", "/api/bridge/label/test", ""},
    };
    const std::vector<std::pair<std::string, httplib::Headers>> credentials = {
        {"no header", {}},
        {"unknown token", {{"Authorization", "Bearer 0123456789abcdef"}}},
        {"revoked token", {{"Authorization", "Bearer " + revoked.token}}},
        {"token without Bearer", {{"Authorization", device.token}}},
    };
    for (const auto& [what, headers] : credentials) {
        for (const auto& row : rows) {
            SCOPED_TRACE(what + ": " + row.method + " " + row.path);
            auto answer = row.method == "GET"
                              ? client->Get(row.path, headers)
                              : client->Post(row.path, headers, row.body, "application/json");
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 401);
        }
    }
    // Refused calls changed nothing.
    EXPECT_EQ(bodyOf(get("/api/bridge/labels/pending", device.token))["ids"], json({id}));
    EXPECT_EQ(bodyOf(get("/api/bridge/queue", device.token))["items"][0]["status"], "queued");
    // The same rows succeed with the device's own token.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method + " " + row.path);
        // get() and post() add the Bearer header themselves.
        auto answer = row.method == "GET" ? get(row.path, device.token)
                                          : post(row.path, device.token, row.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
}

}  // namespace
}  // namespace devcloud::testing
