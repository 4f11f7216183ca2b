// Redirects as a hostile cloud would send them: every hop meets the allow-list of the first
// address before anything is sent to it.
#include <QUrl>

#include "http_test_fixture.h"

namespace hw {
namespace {

using nlohmann::json;
using test::HttpServiceTest;
using test::TestServer;
using namespace std::chrono_literals;

// A 302 answer with an empty body whose Location is passed through as given, so it can be
// relative, scheme-relative or absolute.
QByteArray redirect(const QByteArray& location) {
    return TestServer::response(302, "Found", "", {{"Location", location}});
}

// The cloud: "/to/<percent-encoded address>" redirects there, "/chain/<n>" to the next link
// until the third, which redirects to `leaveTo`; anything else answers 200.
TestServer::Responder cloudRoutes(const QByteArray& leaveTo) {
    // "/to/" is four bytes and "/chain/" seven, so mid() yields the encoded target or the link
    // number. For example, /chain/1 goes to /chain/2, /chain/3 goes to leaveTo.
    return [leaveTo](const TestServer::Request& r) -> std::optional<QByteArray> {
        if (r.path.startsWith("/to/"))
            return redirect(QByteArray::fromPercentEncoding(r.path.mid(4)));
        if (r.path.startsWith("/chain/")) {
            const int link = r.path.mid(7).toInt();
            return redirect(link < 3 ? "/chain/" + QByteArray::number(link + 1) : leaveTo);
        }
        // The body names the path that answered, so a success case can check which hop was finally
        // served.
        return TestServer::response(200, "OK", "cloud:" + r.path);
    };
}

QByteArray to(const QByteArray& location) { return "/to/" + location.toPercentEncoding(); }

TEST_F(HttpServiceTest, EveryRedirectHopMeetsTheAllowList) {
    // The destination no hop may reach. The loop checks that its connection count stays at zero
    // after every case.
    TestServer second([](const auto&) { return TestServer::response(200, "OK", "second"); });
    const QByteArray secondPort = QByteArray::number(second.port());
    // Differs from cloudUrl in both host spelling and port.
    const QByteArray leave = "http://127.0.0.1:" + secondPort + "/x";
    TestServer cloud(cloudRoutes(leave));
    const QByteArray cloudPort = QByteArray::number(cloud.port());
    const QByteArray cloudUrl = "http://localhost:" + cloudPort;
    // Serves the same routes over TLS, so redirects that start from an https origin can be tested.
    TestServer tlsCloud(cloudRoutes(leave), TestServer::Scheme::Https);
    // The cloud by name over http, the TLS cloud by address over https.
    scope_ = std::make_shared<const UrlScope>(
        std::vector<UrlPattern>{*UrlPattern::parse(cloudUrl.toStdString() + "/*"),
                                *UrlPattern::parse(tlsCloud.url("/*").toStdString())},
        std::vector<UrlPattern>{});

    // The refused URL follows this prefix in its resolved absolute form. In the scheme-relative
    // case it is completed with http and so equals leave.
    const std::string refused = "url not allowed on the configured scope: ";
    struct Case {
        const char* name;
        QByteArray start;
        std::string outcome;  // the failure text, or "cloud:<path>" for the body of a success
        std::vector<QByteArray> cloudPaths;
    };
    // cloudPaths lists, in order, the paths the http cloud must receive; a refused target never
    // appears among them. The https-to-http case lists none because it starts at tlsCloud and its
    // target on the http cloud is never requested.
    const Case cases[] = {
        {"another host and port", cloudUrl + to(leave), refused + leave.toStdString(), {to(leave)}},
        {"another port",
         cloudUrl + to("http://localhost:" + secondPort + "/x"),
         refused + "http://localhost:" + secondPort.toStdString() + "/x",
         {to("http://localhost:" + secondPort + "/x")}},
        {"the cloud by its numeric address",
         cloudUrl + to("http://127.0.0.1:" + cloudPort + "/x"),
         refused + "http://127.0.0.1:" + cloudPort.toStdString() + "/x",
         {to("http://127.0.0.1:" + cloudPort + "/x")}},
        {"port 80",
         cloudUrl + to("http://localhost/x"),
         refused + "http://localhost/x",
         {to("http://localhost/x")}},
        {"https on the same host",
         cloudUrl + to("https://localhost:" + cloudPort + "/x"),
         refused + "https://localhost:" + cloudPort.toStdString() + "/x",
         {to("https://localhost:" + cloudPort + "/x")}},
        {"scheme-relative",
         cloudUrl + to("//127.0.0.1:" + secondPort + "/x"),
         refused + leave.toStdString(),
         {to("//127.0.0.1:" + secondPort + "/x")}},
        {"http from https",
         tlsCloud.url(to(cloudUrl + "/x")),
         "redirect from https to http refused: " + cloudUrl.toStdString() + "/x",
         {}},
        {"a chain whose third hop leaves",
         cloudUrl + "/chain/1",
         refused + leave.toStdString(),
         {"/chain/1", "/chain/2", "/chain/3"}},
        {"an allowed hop", cloudUrl + to("/ok"), "cloud:/ok", {to("/ok"), "/ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cloud server lives across all cases and its request log keeps growing, so each case
        // looks only at requests logged after this mark.
        const std::size_t seen = cloud.requests().size();
        const auto response = send({{"method", "GET"},
                                    {"url", c.start.toStdString()},
                                    {"headers", {{"Authorization", "Bearer t"}}}});
        // The "cloud:" prefix marks an expected success; any other outcome is the expected failure
        // text.
        if (c.outcome.starts_with("cloud:")) {
            ASSERT_TRUE(response.ok) << response.json();
            EXPECT_EQ(body(response).toStdString(), c.outcome);
        } else {
            EXPECT_FALSE(response.ok);
            EXPECT_EQ(response.value, c.outcome);
        }
        std::vector<QByteArray> paths;
        for (std::size_t i = seen; i < cloud.requests().size(); ++i)
            paths.push_back(cloud.requests()[i].path);
        EXPECT_EQ(paths, c.cloudPaths);
        // Gives a late connection attempt time to reach the second server before its count is
        // checked.
        test::runEvents(50ms);
        EXPECT_EQ(second.connections(), 0) << "the second server was contacted";
    }
}

TEST_F(HttpServiceTest, ARefusedHopAfterAnAllowedOneSendsNothingFurther) {
    // A download redirected to a file host outside the allow-list: nothing of it is fetched.
    TestServer files([](const auto&) { return TestServer::response(200, "OK", "design"); });
    const QByteArray target = files.url("/file.pes");
    // The first request is redirected relatively to /files/1 inside the cloud, and that hop is
    // allowed. Any other path, /files/1 included, redirects to the files server, which is outside
    // the scope.
    TestServer cloud([target](const TestServer::Request& r) {
        if (r.path == "/api/bridge/items/1/file") return redirect("/files/1");
        return redirect(target);
    });
    scope_ = scopeFor({&cloud});
    const auto response = send({{"method", "GET"}, {"url", cloud.url("/api/bridge/items/1/file")}});
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.value, "url not allowed on the configured scope: " + target.toStdString());
    // Two requests reach the cloud: the original and the allowed /files/1 hop, nothing more.
    ASSERT_EQ(cloud.requests().size(), 2u);
    test::runEvents(100ms);
    // The refused hop never opens a connection to the file host, even after events have had time
    // to run.
    EXPECT_EQ(files.connections(), 0);
}

}  // namespace
}  // namespace hw
