// The client as a workshop's network meets it: many requests to one cloud, all at once or one
// after another; answers that trickle; codings and header bytes a broken front sends; proxies
// from the environment.
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <zlib.h>

#include "http_test_fixture.h"

namespace hw {
namespace {

using nlohmann::json;
using test::HttpServiceTest;
using test::TestServer;
using namespace std::chrono_literals;

// An answer that leaves the connection open for the next request.
QByteArray keptAlive(const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& extra = {}) {
    // Content-Length goes after any extra headers; it tells the client where the body ends without
    // the server closing, so the connection can serve the next request.
    auto headers = extra;
    headers.append({"Content-Length", QByteArray::number(body.size())});
    return TestServer::head(200, "OK", headers) + body;
}

// Writes straight to the socket instead of returning an answer, and echoes the path, so each
// answer can be matched to its request; for example, "/n/7" gets "answer:/n/7".
TestServer::Handler keepAliveServer() {
    return [](const TestServer::Request& r, QTcpSocket& socket) {
        socket.write(keptAlive("answer:" + r.path));
    };
}

class HttpConnectionTest : public HttpServiceTest {
  protected:
    HttpConnectionTest() {
        // Starts from the fixture's limits with a 10 s idle time, so long runs of many requests
        // are not cut off by the idle rule.
        auto limits = testLimits();
        limits.progress.idle = 10s;
        http_ = std::make_unique<HttpService>(limits, session_);
    }

    // fetch, fetch_send and fetch_read_body of one GET, all three started at once.
    void startWhole(const QByteArray& url, std::function<void(CallResult)> done) {
        // fetch answers the request id that both later calls take.
        const auto started = call("fetch", {{"method", "GET"}, {"url", url.toStdString()}});
        const auto rid = started.value.get<std::int64_t>();
        // The body read starts only from fetch_send's callback, and a failed send goes straight to
        // done, so each request reaches done through exactly one of the two paths.
        http_->call("fetch_send", {{"rid", rid}}, CallContext{"plugin:http|fetch_send", scope_},
                    [this, rid, done](CallResult answer) {
                        if (!answer.ok) return done(std::move(answer));
                        http_->call("fetch_read_body", {{"rid", rid}},
                                    CallContext{"plugin:http|fetch_read_body", scope_}, done);
                    });
    }
};

TEST_F(HttpConnectionTest, RequestsToOneOriginShareOneConnection) {
    TestServer server(keepAliveServer());
    scope_ = scopeFor({&server});
    for (int i = 0; i < 100; ++i) {
        const QByteArray path = "/api/bridge/items/" + QByteArray::number(i);
        // The 100 requests run one after another, each waiting for its answer before the next
        // starts.
        const auto response = send({{"method", "GET"}, {"url", server.url(path).toStdString()}});
        ASSERT_TRUE(response.ok) << response.json();
        ASSERT_EQ(body(response), "answer:" + path);
    }
    EXPECT_EQ(server.requests().size(), 100u);
    // One connection for all 100 requests shows that the kept-alive answers were reused.
    EXPECT_EQ(server.connections(), 1);
    // The program names itself.
    EXPECT_TRUE(server.requests()[0].headers.value("user-agent").startsWith("Hoopwright-Voru/"))
        << server.requests()[0].headers.value("user-agent").toStdString();
}

TEST_F(HttpConnectionTest, ASecondSendOrReadOfOneRequestFailsAtOnceAndTheFirstStillSettles) {
    std::vector<QTcpSocket*> waiting;
    // The handler keeps the sockets and answers nothing, so the first fetch_send waits until the
    // test writes to one.
    TestServer server([&](const auto&, QTcpSocket& socket) { waiting.push_back(&socket); });
    scope_ = scopeFor({&server});
    const auto rid = call("fetch", {{"method", "GET"}, {"url", server.url("/x").toStdString()}})
                         .value.get<std::int64_t>();
    test::Answer first;
    http_->call("fetch_send", {{"rid", rid}}, CallContext{"plugin:http|fetch_send", scope_},
                first.settle());
    // The duplicate send must fail within 100 ms rather than queue behind the first.
    const auto second = call("fetch_send", {{"rid", rid}}, 100ms);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "fetch_send is already waiting for this request");
    ASSERT_TRUE(test::waitUntil([&] { return !waiting.empty(); }))
        << (first.settled() ? first.wait().json() : "unsettled");
    EXPECT_FALSE(first.settled());

    // Writes only 2 of the 4 announced body bytes. The head is enough for fetch_send to settle
    // while the body is still incomplete.
    waiting.front()->write(TestServer::head(200, "OK", {{"Content-Length", "4"}}) + "bo");
    ASSERT_TRUE(first.wait().ok) << first.wait().json();
    test::Answer read;
    http_->call("fetch_read_body", {{"rid", rid}},
                CallContext{"plugin:http|fetch_read_body", scope_}, read.settle());
    // A second read, started while the first is still waiting for bytes, is refused at once.
    const auto again = call("fetch_read_body", {{"rid", rid}}, 100ms);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "fetch_read_body is already reading this body");
    EXPECT_FALSE(read.settled());
    // The last two bytes complete the body, so the first read settles with "body".
    waiting.front()->write("dy");
    ASSERT_TRUE(read.wait().ok) << read.wait().json();
    EXPECT_EQ(std::string(read.wait().bytes->begin(), read.wait().bytes->end()), "body");
}

TEST_F(HttpConnectionTest, ElevenHundredRequestsAtOnceAllSettleUnderTheDescriptorLimit) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    // Lowers the soft descriptor limit to at most 1024, below the 1100 requests started at once;
    // the old limit is saved for restoring at the end.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &limit);

    TestServer first(keepAliveServer());
    TestServer second(keepAliveServer());
    scope_ = scopeFor({&first, &second});
    int served = 0;
    int settled = 0;
    for (int i = 0; i < 1100; ++i) {
        // Odd i go to first and even i to second, 550 requests each.
        const TestServer& server = i % 2 ? first : second;
        startWhole(server.url("/n/" + QByteArray::number(i)), [&](CallResult result) {
            ++settled;
            if (result.ok) ++served;
        });
    }
    EXPECT_TRUE(test::waitUntil([&] { return settled == 1100; }, 60s)) << settled << " settled";
    EXPECT_EQ(served, 1100);
    // At most 16 connections across both servers, so the 1100 requests had to wait their turn for
    // a connection.
    EXPECT_LE(first.connections() + second.connections(), 16);
    // And the client is still there for the next one.
    const auto response = send({{"method", "GET"}, {"url", first.url("/after").toStdString()}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(body(response), "answer:/after");
    setrlimit(RLIMIT_NOFILE, &before);
}

// Writes `bytes` one at a time, one every `every`, on the connection.
void trickle(QTcpSocket& socket, const QByteArray& bytes, std::chrono::milliseconds every) {
    // The timer is a child of the socket, so it is destroyed with it. The position lives in a
    // shared pointer because the copied, non-mutable lambda must advance it from one tick to the
    // next.
    auto* timer = new QTimer(&socket);
    auto next = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, &socket, [&socket, timer, bytes, next] {
        // Stops once every byte is written; the socket stays open.
        if (*next == bytes.size()) return timer->stop();
        socket.write(bytes.mid((*next)++, 1));
    });
    timer->start(every);
}

TEST_F(HttpConnectionTest, ATrickleOrAnEndlessBodyFailsWhileTheUnreadTimeDoesNotCount) {
    // The program's rules scaled down: 1 s idle, 200 bytes/s over 1 s, 3 s in all.
    auto limits = testLimits();
    limits.progress = {.idle = 1s, .minBytesPerSecond = 200, .slowWindow = 1s, .deadline = 3s};
    limits.unreadBodyLifetime = 10s;
    http_ = std::make_unique<HttpService>(limits, session_);
    const QByteArray big(64 * 1024, 'x');
    struct Case {
        const char* name;
        TestServer::Handler handler;
        std::chrono::milliseconds holdBack;  // before the page asks for the body
        bool served;
        std::chrono::milliseconds atLeast, atMost;
    } cases[] = {
        {"a byte every third of the idle time",
         [](const auto&, QTcpSocket& socket) {
             // 100 bytes at one per 330 ms: no gap reaches the 1 s idle time, but about 3 bytes/s
             // is far under 200 bytes/s, so the request must fail between 1 s and 2.5 s.
             socket.write(TestServer::head(200, "OK", {{"Content-Length", "100"}}));
             trickle(socket, QByteArray(100, 'a'), 330ms);
         },
         0ms, false, 1s, 2500ms},
        {"300 bytes/s of a body that takes longer than the deadline",
         [](const auto&, QTcpSocket& socket) {
             // 30 bytes every 100 ms is 300 bytes/s, above the minimum, but 3000 bytes would need
             // 10 s, so only the 3 s deadline ends it.
             socket.write(TestServer::head(200, "OK", {{"Content-Length", "3000"}}));
             auto* timer = new QTimer(&socket);
             QObject::connect(timer, &QTimer::timeout, &socket,
                              [&socket] { socket.write(QByteArray(30, 'b')); });
             timer->start(100);
         },
         0ms, false, 3s, 4500ms},
        {"a body held back longer than the deadline, then read at once",
         [big](const auto&, QTcpSocket& socket) { socket.write(keptAlive(big)); }, 4s, true, 4s,
         6s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server(c.handler);
        scope_ = scopeFor({&server});
        QElapsedTimer clock;
        clock.start();
        auto result = send({{"method", "GET"}, {"url", server.url("/file").toStdString()}});
        ASSERT_TRUE(result.ok) << result.json();
        // The third case waits 4 s here before reading and must still succeed, so the time before
        // the page asks for the body does not count toward the 3 s.
        test::runEvents(c.holdBack);
        result = readBody(result);
        // Measured from before the send, so the wait before the read is included.
        const auto took = std::chrono::milliseconds(clock.elapsed());
        if (c.served) {
            EXPECT_TRUE(result.ok) << result.json();
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.value, "request timed out");
        }
        // The lower bound allows 5% early; for example, 3 s becomes 2850 ms.
        EXPECT_GE(took, c.atLeast * 19 / 20);
        EXPECT_LE(took, c.atMost);
    }
}

QByteArray gzipped(const QByteArray& bytes) {
    z_stream stream{};
    // windowBits of 16 + MAX_WBITS produces a gzip wrapper rather than raw zlib.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                 Z_DEFAULT_STRATEGY);
    // The buffer is sized by deflateBound, so one Z_FINISH call compresses everything; it is then
    // cut to total_out.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Sends body as a single chunk under the given Transfer-Encoding value, then the last chunk, and
// closes the connection.
QByteArray chunkedAnswer(const QByteArray& coding, const QByteArray& body) {
    return TestServer::head(200, "OK", {{"Transfer-Encoding", coding}, {"Connection", "close"}}) +
           QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
}

TEST_F(HttpConnectionTest, TransferCodingsAreDecodedOrRefusedNeverPassedOnRaw) {
    const QByteArray design = "design bytes, many of them, many of them, many of them";
    struct Case {
        const char* name;
        QByteArray answer;
        bool decoded;  // else the request fails
    } cases[] = {
        {"gzip, chunked", chunkedAnswer("gzip, chunked", gzipped(design)), true},
        {"chunked", chunkedAnswer("chunked", design), true},
        {"an unknown coding", chunkedAnswer("x-scramble, chunked", design), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server([&](const auto&) { return c.answer; });
        scope_ = scopeFor({&server});
        auto result = send({{"method", "GET"}, {"url", server.url("/file").toStdString()}});
        // The body is read only if the send succeeded; failure at either step counts as refusal.
        if (result.ok) result = readBody(result);
        if (c.decoded) {
            ASSERT_TRUE(result.ok) << result.json();
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(result.bytes->data()),
                                 static_cast<qsizetype>(result.bytes->size())),
                      design);
        } else {
            EXPECT_FALSE(result.ok) << "raw bytes reached the page";
            // The unknown coding must be refused on its own terms, not by waiting out the
            // time-out.
            EXPECT_NE(result.value, "request timed out");
        }
    }
}

TEST_F(HttpConnectionTest, AHeaderLineHoldingANulNeverReachesThePage) {
    TestServer server([](const auto&) {
        // The X-Bad value is three bytes with a NUL in the middle, between two ordinary headers.
        return TestServer::response(200, "OK", "x",
                                    {{"X-Before", "1"}, {QByteArray("X-Bad"), QByteArray("a\0b", 3)},
                                     {"X-After", "2"}});
    });
    scope_ = scopeFor({&server});
    const auto response = send({{"method", "GET"}, {"url", server.url("/x").toStdString()}});
    if (!response.ok) return;  // refusing the whole answer is sound too
    const std::string headers = response.value.at("headers").dump();
    EXPECT_EQ(headers.find('\0'), std::string::npos);
    EXPECT_EQ(headers.find("\\u0000"), std::string::npos) << headers;
    // The header after the bad one must still arrive, so one bad line does not drop the rest.
    EXPECT_NE(headers.find(R"(["X-After","2"])"), std::string::npos) << headers;
}

// libcurl reads the proxy settings from the environment for each request.
class ProxyEnvironment {
  public:
    ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
        // Saves and clears all seven listed proxy variables, then sets only the given ones, so
        // values from the shell cannot change where a request goes.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
            unsetenv(name);
        }
        for (const auto& [name, value] : values) setenv(name, value.c_str(), 1);
    }
    ~ProxyEnvironment() {
        // Clears every listed variable again before restoring the saved ones, so names that were
        // unset before the test end up unset.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HttpConnectionTest, ProxiesComeFromTheEnvironmentAsCurlTakesThem) {
    // The proxy echoes the full target URL because a request sent through a proxy carries the
    // absolute address, while the origin sees only the path.
    TestServer proxy([](const TestServer::Request& r) {
        return TestServer::response(200, "OK", "proxied:" + r.path);
    });
    TestServer origin([](const TestServer::Request& r) {
        return TestServer::response(200, "OK", "direct:" + r.path);
    });
    // Only the origin is in scope; the proxy's own address is not.
    scope_ = scopeFor({&origin});
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    const QByteArray target = origin.url("/api");
    const auto run = [&](const char* name, std::initializer_list<std::pair<const char*, std::string>> env,
                         const QByteArray& expected) {
        SCOPED_TRACE(name);
        ProxyEnvironment set(env);
        const auto response = send({{"method", "GET"}, {"url", target.toStdString()}});
        ASSERT_TRUE(response.ok) << response.json();
        EXPECT_EQ(body(response), expected);
    };
    run("all_proxy alone", {{"all_proxy", proxyUrl}}, "proxied:" + target);
    run("ALL_PROXY alone", {{"ALL_PROXY", proxyUrl}}, "proxied:" + target);
    run("http_proxy", {{"http_proxy", proxyUrl}}, "proxied:" + target);
    run("excluded by no_proxy", {{"all_proxy", proxyUrl}, {"no_proxy", "127.0.0.1"}},
        "direct:/api");
    run("none", {}, "direct:/api");
}

}  // namespace
}  // namespace hw

namespace hw {
namespace {

using test::TestServer;
using namespace std::chrono_literals;

// Only inside dual-stack-scenario.sh.
class HttpDualStackTest : public test::HttpServiceTest {
  protected:
    void SetUp() override {
        // Skips every test of this class unless HW_DUAL_STACK_SCENARIO is set in the environment.
        if (!std::getenv("HW_DUAL_STACK_SCENARIO")) GTEST_SKIP() << "run by dual-stack-scenario.sh";
    }
};

TEST_F(HttpDualStackTest, ANameWhoseIpv6AddressSwallowsEverythingAnswersOverIpv4) {
    // The program's own idle time-out: the fixture's 300 ms could run out on a loaded machine
    // while the IPv4 attempt, which starts only after the IPv6 one has waited a while, connects.
    auto limits = testLimits();
    limits.progress.idle = std::chrono::seconds(30);
    http_ = std::make_unique<HttpService>(limits, session_);
    TestServer server([](const auto&) { return TestServer::response(200, "OK", "over IPv4"); });
    // A host name, unlike the fixture's servers, which use a literal loopback address; the
    // scenario provides the name's addresses.
    const std::string origin = "http://cloud.test:" + std::to_string(server.port());
    // Allows every path under that origin, with an empty second list.
    scope_ = std::make_shared<const UrlScope>(
        std::vector<UrlPattern>{*UrlPattern::parse(origin + "/*")}, std::vector<UrlPattern>{});

    // The scenario is what it claims: a connection to the IPv6 address neither succeeds nor
    // fails, it just waits.
    QTcpSocket probe;
    // Probes the IPv6 address directly: after 500 ms it must still be connecting, neither refused
    // nor connected.
    probe.connectToHost(QHostAddress("2001:db8::1"), server.port());
    test::runEvents(500ms);
    ASSERT_EQ(probe.state(), QAbstractSocket::ConnectingState) << probe.errorString().toStdString();
    probe.abort();

    QElapsedTimer clock;
    clock.start();
    const auto response = send({{"method", "GET"}, {"url", origin + "/api/bridge/queue"}});
    ASSERT_TRUE(response.ok) << response.json();
    EXPECT_EQ(body(response), "over IPv4");
    // Finishing in under 2 s means the client turned to IPv4 early instead of waiting for the IPv6
    // attempt to give up.
    EXPECT_LT(clock.elapsed(), 2000);
}

}  // namespace
}  // namespace hw
