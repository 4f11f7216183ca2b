/*
 * Tests checkForUpdate against the local cloud fixture. Each test shapes what the fixture answers
 * on the update path, either by publishing releases or by adding faults, then runs one check. A
 * check ends in an outcome that holds either an optional offer, which is empty when there is no
 * update, or a failure text. The check helper requires the callback to arrive later from the event
 * loop and exactly once. The idle limit is set to 300 ms so that a server that hangs fails
 * quickly.
 */
#include "services/updater/update_check.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include "base64.hpp"
#include "devcloud_fixture.h"
#include "qt_test_support.h"
#include "services/updater/update_endpoint.h"
#include "test_server.h"

namespace hw::updater {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class UpdateCheckTest : public ::testing::Test {
  protected:
    QUrl endpoint() const {
        // The template is filled for linux, x86_64 and 1.3.0, which gives the path
        // /api/updates/linux/x86_64/1.3.0 that the tests compare recorded requests against.
        return fillEndpoint("http://127.0.0.1:" + std::to_string(cloud_.port()) +
                                "/api/updates/{{target}}/{{arch}}/{{current_version}}",
                            {"linux", "x86_64", "1.3.0"});
    }

    CheckOutcome check(const QUrl& endpoint) {
        // Counting the calls catches three faults: an answer given synchronously, no answer at
        // all, and a second answer given late.
        int calls = 0;
        CheckOutcome outcome;
        checkForUpdate(session_, endpoint, *parseSemanticVersion("1.3.0"), limits_,
                       [&](CheckOutcome answer) {
                           ++calls;
                           outcome = std::move(answer);
                       });
        EXPECT_EQ(calls, 0) << "answered from within the call";
        EXPECT_TRUE(test::waitUntil([&] { return calls > 0; })) << "no answer";
        // Events keep running for 50 ms after the first answer, so that a duplicate callback would
        // have time to land before the count is checked.
        test::runEvents(50ms);
        EXPECT_EQ(calls, 1);
        return outcome;
    }

    std::string failure(const QUrl& endpoint) {
        const auto outcome = check(endpoint);
        // If the outcome is an offer rather than a text, the helper records a failure and returns
        // an empty string, so the caller's comparison fails as well.
        if (const auto* text = std::get_if<std::string>(&outcome)) return *text;
        ADD_FAILURE() << "the check did not fail";
        return {};
    }

    // The update endpoint answers 200 with `body` once.
    void answerWith(const std::string& body) {
        cloud_.fault({{"path", "/api/updates/**"},
                      {"action", "status"},
                      {"status", 200},
                      {"body", body},
                      {"contentType", "application/json"}});
    }

    test::CloudFixture cloud_;
    http::Session session_{test::trustingTestServers()};
    // The hang case expects its message to quote exactly this value: "no progress for 300 ms".
    UpdateRequestLimits limits_{.idleTimeout = 300ms};
};

TEST_F(UpdateCheckTest, NoContentMeansNoUpdate) {
    // Nothing is published and no fault is set, so the only acceptable outcome is an empty offer,
    // with exactly one request made to the filled path.
    const auto outcome = check(endpoint());
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(outcome))
        << std::get<std::string>(outcome);
    EXPECT_FALSE(std::get<std::optional<UpdateOffer>>(outcome));
    EXPECT_EQ(cloud_.requestPaths(), std::vector<std::string>{"/api/updates/linux/x86_64/1.3.0"});
}

TEST_F(UpdateCheckTest, ANewerReleaseIsOfferedWithItsAddressAndSignature) {
    // Two newer releases are published, and only the highest one is offered. Its signature comes
    // back as the base64 of the signature text, so "sig text\n" becomes the encoded string.
    const QUrl package = cloud_.publish("1.4.0", "package bytes", {{"signature", "sig text\n"}});
    cloud_.publish("1.3.5", "older", {});
    const auto outcome = check(endpoint());
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(outcome))
        << std::get<std::string>(outcome);
    const auto& offer = std::get<std::optional<UpdateOffer>>(outcome);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "1.4.0");
    EXPECT_EQ(offer->url, package);
    EXPECT_EQ(offer->signature, devcloud::base64Encode("sig text\n"));
}

TEST_F(UpdateCheckTest, ARedirectIsFollowedWithinTheLimit) {
    cloud_.publish("1.4.0", "package bytes");
    // Ten redirects followed by the real answer make 11 requests in all, which is still accepted,
    // so the limit allows ten hops.
    cloud_.fault({{"path", "/api/updates/**"},
                  {"action", "redirect"},
                  {"location", "/api/updates/linux/x86_64/1.3.0?hop"},
                  {"times", 10}});
    const auto outcome = check(endpoint());
    ASSERT_TRUE(std::holds_alternative<std::optional<UpdateOffer>>(outcome))
        << std::get<std::string>(outcome);
    EXPECT_EQ(cloud_.requestPaths().size(), 11u);

    // A sticky redirect never ends, so the check must stop at its limit. The cleared request log
    // lets the count start again at zero, and the count must again be 11.
    cloud_.fault({{"path", "/api/updates/**"},
                  {"action", "redirect"},
                  {"location", "/api/updates/linux/x86_64/1.3.0?hop"},
                  {"sticky", true}});
    cloud_.control("DELETE", "/requests");
    EXPECT_EQ(failure(endpoint()), "update check: too many redirects");
    EXPECT_EQ(cloud_.requestPaths().size(), 11u) << "the first address and ten hops";
}

// Every answer but 204 and a well-formed offer is a failure that says what came.
TEST_F(UpdateCheckTest, AnythingElseFailsWithWhatCame) {
    const std::string url = cloud_.url("/downloads/r1/p.tar.gz").toString().toStdString();
    const auto offer = [&](const json& version) {
        return json{{"version", version}, {"url", url}, {"signature", "c2ln"}}.dump();
    };
    struct Case {
        std::string body;
        std::string failure;
    };
    // The cases fall into groups: malformed JSON, a wrong top-level type, fields that are missing
    // or not strings (a number, null or an array counts as missing), and a relative address.
    // Versions are compared by semantic-version precedence. A prerelease such as 1.3.0-rc.1 ranks
    // below 1.3.0, and build metadata such as +build.9 does not raise precedence, so both are
    // refused. A "v" prefix, two parts, a leading zero and an empty string are each not semantic
    // versions.
    const Case cases[] = {
        {"{\"version\": \"1.4.0\",",
         "malformed answer from the update server: unterminated object"},
        {"", "malformed answer from the update server: illegal value"},
        {"[\"1.4.0\"]", "malformed answer from the update server: not an object"},
        {R"({"url": "https://x.example/p", "signature": "c2ln"})",
         R"(update answer has no text field "version")"},
        {R"({"version": "1.4.0", "signature": "c2ln"})",
         R"(update answer has no text field "url")"},
        {R"({"version": "1.4.0", "url": "https://x.example/p"})",
         R"(update answer has no text field "signature")"},
        {R"({"version": 140, "url": "https://x.example/p", "signature": "c2ln"})",
         R"(update answer has no text field "version")"},
        {R"({"version": "1.4.0", "url": null, "signature": "c2ln"})",
         R"(update answer has no text field "url")"},
        {R"({"version": "1.4.0", "url": "https://x.example/p", "signature": ["c2ln"]})",
         R"(update answer has no text field "signature")"},
        {R"({"version": "1.4.0", "url": "downloads/p.tar.gz", "signature": "c2ln"})",
         "update answer has no valid download address: downloads/p.tar.gz"},
        // Never back to the running version or below, whatever signs the package.
        {offer("1.3.0"), "offered version 1.3.0 is not newer than 1.3.0"},
        {offer("1.2.9"), "offered version 1.2.9 is not newer than 1.3.0"},
        {offer("1.3.0-rc.1"), "offered version 1.3.0-rc.1 is not newer than 1.3.0"},
        {offer("1.3.0+build.9"), "offered version 1.3.0+build.9 is not newer than 1.3.0"},
        {offer("0.9.0"), "offered version 0.9.0 is not newer than 1.3.0"},
        {offer("v1.4.0"), R"(offered version "v1.4.0" is not a semantic version)"},
        {offer("1.4"), R"(offered version "1.4" is not a semantic version)"},
        {offer("01.4.0"), R"(offered version "01.4.0" is not a semantic version)"},
        {offer(""), R"(offered version "" is not a semantic version)"},
    };
    // Each case sets up its own one-time answer before its check, so cases do not carry over into
    // one another.
    for (const auto& c : cases) {
        answerWith(c.body);
        EXPECT_EQ(failure(endpoint()), c.failure) << c.body;
    }
}

TEST_F(UpdateCheckTest, AnyOtherStatusIsNamed) {
    // Any status other than 204 and 200 fails, with the code and reason phrase in the text. This
    // includes 202, even though it is a success status.
    for (const auto& [status, text] :
         {std::pair{404, "update server answered 404 Not Found"},
          std::pair{500, "update server answered 500 Internal Server Error"},
          std::pair{503, "update server answered 503 Service Unavailable"},
          std::pair{202, "update server answered 202 Accepted"}}) {
        cloud_.fault({{"path", "/api/updates/**"}, {"action", "status"}, {"status", status}});
        EXPECT_EQ(failure(endpoint()), text);
    }
}

TEST_F(UpdateCheckTest, NoConnectionAndNoAnswerFail) {
    // Listening on port 0 gets a free port, and closing the server leaves nothing listening there,
    // so the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(failure(QUrl("http://127.0.0.1:" + QString::number(port) + "/api/updates/x")),
              "cannot reach the update server: Connection refused");

    // The server accepts the request but never answers, so only the idle limit ends the check.
    cloud_.fault({{"path", "/api/updates/**"}, {"action", "hang"}});
    EXPECT_EQ(failure(endpoint()), "update check timed out: no progress for 300 ms");
    cloud_.control("DELETE", "/faults");
}

}  // namespace
}  // namespace hw::updater
