/*
 * Implements the per-test fixture that gives each test its own server and an HTTP client pointed
 * at it, plus rawExchange for requests that must reach the server byte for byte. SetUp starts the
 * server and builds the client on the port the server reports, so every helper depends on it
 * having run. control drives the server's /_control routes, and seedDevice and addItem build on
 * control, returning the ids and token from the created records.
 */
#include "test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base64.hpp"

namespace devcloud::testing {

// Returns whatever was received, possibly nothing; a failed connect or a short send skips reading,
// and the socket is closed in every case.
std::string rawExchange(int port, const std::string& request) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(sock, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // recv returns 0 when the server closes and a negative value on error; either ends the
        // loop.
        for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(got));
    }
    ::close(sock);
    return answer;
}

void DevCloudTest::SetUp() {
    const auto error = cloud.start();
    // start yields an empty value on success and an error message otherwise; the assertion returns
    // from SetUp before a client is built for a server that failed to start.
    ASSERT_FALSE(error) << *error;
    client = std::make_unique<httplib::Client>("127.0.0.1", cloud.port());
    client->set_read_timeout(10);
}

void DevCloudTest::TearDown() { cloud.stop(); }

// Any method other than GET, DELETE or PATCH is sent as POST, and body is used only by PATCH and
// POST. A failed request yields null. A non-200 status is recorded as a test failure, but its body
// is still parsed, so an error reply that is not JSON makes json::parse throw.
json DevCloudTest::control(const std::string& method, const std::string& path, const json& body) {
    const std::string url = "/_control" + path;
    httplib::Result result = method == "GET"      ? client->Get(url)
                             : method == "DELETE" ? client->Delete(url)
                             : method == "PATCH"
                                 ? client->Patch(url, body.dump(), "application/json")
                                 : client->Post(url, body.dump(), "application/json");
    EXPECT_TRUE(result) << method << " " << url;
    if (!result) return nullptr;
    EXPECT_EQ(result->status, 200) << method << " " << url << ": " << result->body;
    return json::parse(result->body);
}

httplib::Result DevCloudTest::get(const std::string& path, const std::string& token) {
    return client->Get(path, {{"Authorization", "Bearer " + token}});
}

httplib::Result DevCloudTest::post(const std::string& path, const std::string& token,
                                   const std::string& body) {
    return client->Post(path, {{"Authorization", "Bearer " + token}}, body, "application/json");
}

// The account is created first because machines and devices are attached to its id. machineIds
// keeps creation order, so index 0 is the PES machine that bind attaches the device to.
SeededDevice DevCloudTest::seedDevice(bool bind) {
    SeededDevice seeded;
    seeded.accountId = control("POST", "/accounts", {{"name", "Test workshop"}})["account"]["id"];
    for (const auto& [name, format] :
         {std::pair{"Front hoop", "PES"}, std::pair{"Cap station", "DST"}}) {
        seeded.machineIds.push_back(control("POST", "/machines",
                                            {{"accountId", seeded.accountId},
                                             {"name", name},
                                             {"format", format}})["machine"]["id"]);
    }
    json device = {{"accountId", seeded.accountId}};
    if (bind) device["machineId"] = seeded.machineIds[0];
    const json created = control("POST", "/devices", device)["device"];
    seeded.token = created["token"];
    seeded.deviceId = created["id"];
    return seeded;
}

// The content is sent base64-encoded inside the JSON body; the new item's id is returned.
std::string DevCloudTest::addItem(const std::string& machineId, const std::string& filename,
                                  const std::string& bytes) {
    return control("POST", "/items",
                   {{"machineId", machineId},
                    {"filename", filename},
                    {"contentBase64", base64Encode(bytes)}})["item"]["id"];
}

}  // namespace devcloud::testing
