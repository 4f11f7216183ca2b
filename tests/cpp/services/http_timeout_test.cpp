// The idle time-out: a request fails once no byte has moved for its length while the page
// waits, and only bytes that moved put it off. Lengths are scaled down from the program's 30 s.
#include <QElapsedTimer>
#include <QTimer>

#include "http_test_fixture.h"

namespace hw {
namespace {

using nlohmann::json;
using test::HttpServiceTest;
using test::TestServer;
using namespace std::chrono_literals;

constexpr auto kIdle = 1000ms;

// Writes `bytes` one at a time, one every `every`, on the connection.
void trickle(QTcpSocket& socket, const QByteArray& bytes, std::chrono::milliseconds every) {
    auto* timer = new QTimer(&socket);
    auto next = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, timer, bytes, next] {
        if (*next == bytes.size()) return timer->stop();
        socket.write(bytes.mid((*next)++, 1));
    });
    timer->start(every);
}

class HttpTimeoutTest : public HttpServiceTest {
  protected:
    HttpTimeoutTest() {
        auto limits = testLimits();
        limits.progress.idle = kIdle;
        limits.unreadBodyLifetime = 10s;
        http_ = std::make_unique<HttpService>(limits, session_);
    }

    // Runs fetch, fetch_send and (when the answer came) fetch_read_body; the outcome of the
    // last and how long the whole took.
    std::pair<CallResult, std::chrono::milliseconds> fetchWhole(const QByteArray& url) {
        QElapsedTimer clock;
        clock.start();
        auto result = send({{"method", "GET"}, {"url", url.toStdString()}});
        if (result.ok) result = readBody(result);
        return {result, std::chrono::milliseconds(clock.elapsed())};
    }
};

TEST_F(HttpTimeoutTest, HangsFailAfterTheirIdleTimeTricklesDoNot) {
    struct Case {
        const char* name;
        TestServer::Handler handler;
        std::string outcome;  // failure text, or the body
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"hangs before the headers", [](const auto&, QTcpSocket&) {}, "request timed out", kIdle},
        {"hangs after the headers",
         [](const auto&, QTcpSocket& socket) {
             socket.write(TestServer::head(200, "OK", {{"Content-Length", "4"}}) + "ab");
         },
         "request timed out", kIdle},
        {"hangs inside the status line",
         [](const auto&, QTcpSocket& socket) { socket.write("HTTP/1.1 2"); }, "request timed out",
         kIdle},
        {"the body trickles in, a byte every two thirds of the idle time",
         [](const auto&, QTcpSocket& socket) {
             socket.write(TestServer::head(200, "OK", {{"Content-Length", "4"}}));
             trickle(socket, "body", kIdle * 2 / 3);
         },
         "body", kIdle * 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.handler);
        scope_ = scopeFor({&server});
        const auto [result, took] = fetchWhole(server.url("/api/bridge/queue"));
        if (c.outcome == "request timed out") {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.value, c.outcome);
        } else {
            ASSERT_TRUE(result.ok) << result.json();
            ASSERT_TRUE(result.bytes.has_value());
            EXPECT_EQ(std::string(result.bytes->begin(), result.bytes->end()), c.outcome);
        }
        EXPECT_GE(took, c.atLeast * 19 / 20);  // timers may fire a little early
    }
}

TEST_F(HttpTimeoutTest, ARequestQueuedBehindHungOnesKeepsItsOwnDeadline) {
    // The client opens a bounded number of connections to one server; one more request waits
    // for one of them. It is written only when the page gives up the hung ones, which is no
    // byte of its own.
    TestServer server([](const auto&) { return std::nullopt; });
    scope_ = scopeFor({&server});
    std::vector<std::int64_t> hung;
    for (long i = 0; i < session_->options().maxConnectionsPerHost; ++i) {
        const auto started = call("fetch", {{"method", "GET"}, {"url", server.url("/hung")}});
        hung.push_back(started.value.get<std::int64_t>());
    }
    QElapsedTimer clock;
    clock.start();
    const auto queued = call("fetch", {{"method", "GET"}, {"url", server.url("/queued")}});
    test::Answer answer;
    ASSERT_TRUE(http_->call("fetch_send", {{"rid", queued.value}},
                            CallContext{"plugin:http|fetch_send", scope_}, answer.settle()));
    test::runEvents(kIdle * 4 / 5);
    for (const auto id : hung) call("fetch_cancel", {{"rid", id}});
    EXPECT_TRUE(test::waitUntil([&] {
        for (const auto& r : server.requests())
            if (r.path == "/queued") return true;
        return false;
    }));
    const auto& result = answer.wait();
    EXPECT_EQ(result.value, "request timed out");
    // Its own deadline, not one restarted when it was finally written.
    EXPECT_LT(clock.elapsed(), (kIdle * 3 / 2).count());
}

TEST_F(HttpTimeoutTest, AnAnswerThePageHasNotAskedTheBodyOfDoesNotTimeOut) {
    // Holding a body back is ours to do: the time-out counts only while the page waits.
    TestServer server([](const auto&) { return TestServer::response(200, "OK", "late read"); });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/file")}});
    ASSERT_TRUE(response.ok);
    test::runEvents(kIdle * 3 / 2);
    EXPECT_EQ(body(response), "late read");
}

}  // namespace
}  // namespace hw
