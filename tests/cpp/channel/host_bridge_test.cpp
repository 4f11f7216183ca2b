/*
 * Tests HostBridge, which takes calls from a page load, either as JSON batches or as byte-carrying
 * calls. It dispatches them through CommandDispatcher with window "main" and the origin of the
 * current page URL. Answers are emitted as settledBatch signals tagged with the load name, and
 * streaming channels are emitted as event signals. Answers leave through the Qt event loop, so
 * each test drives that loop with awaitAnswers. Once a newer load has called, the older load's
 * calls, bytes and late answers are all dropped.
 */
#include "channel/host_bridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace hw {
namespace {

// The origin the capability is built for; page_ starts on a URL with this origin.
constexpr char kOwn[] = "hwhost://app";
// Page loads as the runtime names them.
const QString kLoad = QStringLiteral("0123456789abcdef0123456789abcdef");
// A second load name, for tests in which the page loads again.
const QString kNextLoad = QStringLiteral("fedcba9876543210fedcba9876543210");

// Creates the process's single QCoreApplication on first use, which event processing in
// awaitAnswers needs; argc and argv are static because QCoreApplication requires them to stay
// valid.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "host_bridge_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Answers with its operation's name; "body" answers with that many bytes.
class EchoService : public HostService {
  public:
    std::string_view name() const override { return "app"; }
    // "body" builds size bytes counting 0, 1, 2, … and wrapping at 256, so byte 65536 is 0.
    // "stream" sends event n=1 at once and stores a closure for n=2. Every other operation echoes
    // its own name.
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override {
        if (operation == "body") {
            std::vector<std::uint8_t> bytes(args.at("size").get<std::size_t>());
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
            settle(CallResult::ofBytes(std::move(bytes)));
        } else if (operation == "stream") {
            // One event now, one later (when the test says), each to the caller's channel.
            const double channel = args.at("onEvent").get<double>();
            context.events(channel, {{"n", 1}});
            // The closure copies context.events, so it can fire after the call has returned and
            // after a newer load has taken over.
            later.push_back([events = context.events, channel] { events(channel, {{"n", 2}}); });
            settle(CallResult::success(nullptr));
        } else {
            settle(CallResult::success(std::string(operation)));
        }
        return true;
    }
    std::vector<std::function<void()>> later;
};

// Answers at once, but "print_pdf" only when the test finishes it, as a slow printing tool.
class RecordingNative : public NativeCommandRunner {
  public:
    // Other commands settle at once; the Settle of print_pdf is kept in printing, so a test can
    // finish it later and in any order.
    void run(std::string command, std::string, std::optional<native::AttachedBytes> bytes,
             Settle done) override {
        commands.push_back(command);
        if (bytes) attached.push_back(bytes->bytes);
        if (command == "print_pdf") {
            printing.push_back(std::move(done));
            return;
        }
        done(CallResult::success(nullptr));
    }
    std::vector<std::string> commands;
    std::vector<std::vector<std::uint8_t>> attached;
    std::vector<Settle> printing;
};

class HostBridgeTest : public ::testing::Test {
  protected:
    // The capability grants app version, body and stream only. The bridge reads page_ through a
    // lambda, so a test that changes page_ changes the origin of later calls.
    HostBridgeTest()
        : authority_(CapabilityGrants::fromJson(nlohmann::json::parse(R"({
              "windows": ["main"], "origin": "own-page",
              "httpScope": {"allow": [], "deny": []}, "scopedOperations": [],
              "granted": {"app": ["version", "body", "stream"]}})"),
                                                kOwn),
                     kOwn),
          dispatcher_(authority_, native_) {
        // Called before the bridge is created, so a QCoreApplication exists first.
        application();
        dispatcher_.addService(app_);
        bridge_ =
            std::make_unique<HostBridge>(dispatcher_, held_, "main", [this] { return page_; });
        // Each settled batch is parsed and kept with its load name; answers() flattens the batches
        // in arrival order.
        QObject::connect(bridge_.get(), &HostBridge::settledBatch,
                         [this](const QString& load, const QString& json) {
                             batchLoads_.push_back(load);
                             batches_.push_back(nlohmann::json::parse(json.toStdString()));
                         });
        QObject::connect(bridge_.get(), &HostBridge::event,
                         [this](const QString& load, double channel, const QString& json) {
                             events_.push_back({load.toStdString(), channel,
                                                nlohmann::json::parse(json.toStdString())});
                         });
    }

    // Runs the event loop the way the program does, or without ever waiting, until `count`
    // answers came (or a second passed).
    void awaitAnswers(std::size_t count, bool neverWait = false) {
        // Gives up after a second even if too few answers came, so a missing answer fails an
        // assertion instead of hanging the test.
        QElapsedTimer clock;
        clock.start();
        QTimer wake;  // the answers leave just before the loop waits: it must wake again
        wake.start(10);
        // WaitForMoreEvents blocks until something arrives, and the 10 ms timer guarantees a
        // wake-up. With neverWait, AllEvents only handles what is pending and returns, which
        // checks that answers leave even when the loop never blocks.
        while (answers().size() < count && clock.elapsed() < 1000) {
            QCoreApplication::processEvents(neverWait ? QEventLoop::AllEvents
                                                      : QEventLoop::WaitForMoreEvents);
        }
    }

    // Each answer is [id, ok, value], with an optional fourth element holding base64, ticket or
    // resend.
    std::vector<nlohmann::json> answers() const {
        std::vector<nlohmann::json> all;
        for (const auto& batch : batches_) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    PermissionAuthority authority_;
    RecordingNative native_;
    EchoService app_;
    CommandDispatcher dispatcher_;
    AnswerBytes held_;
    QUrl page_{"hwhost://app/index.html"};
    std::unique_ptr<HostBridge> bridge_;
    std::vector<QString> batchLoads_;
    std::vector<nlohmann::json> batches_;
    std::vector<nlohmann::json> events_;  // [load, channel, event]
};

TEST_F(HostBridgeTest, ABatchIsDispatchedInOrderAndAnsweredTogether) {
    // Calls are [id, command, argument text]. An entry without argument text answers "malformed
    // call", and the bare string gets no answer at all, so five answers are expected.
    bridge_->callBatch(kLoad, QString::fromStdString(
        nlohmann::json::array({
                                  {1, "plugin:app|version", "{}"},
                                  {2, "write_file", R"({"path": "a"})"},
                                  {3, "plugin:app|close", "{}"},
                                  {4, "remove_file", R"({"path": "a"})"},
                                  {5, "plugin:app|version"},  // malformed: no argument text
                                  "not a call",
                              })
            .dump()));
    awaitAnswers(5);
    // All answers of the batch leave in one settledBatch, in call order.
    EXPECT_EQ(batches_.size(), 1u);
    EXPECT_EQ(nlohmann::json(answers()), nlohmann::json::parse(R"([
        [1, true, "version"],
        [2, true, null],
        [3, false, "Command plugin:app|close not allowed by the capability"],
        [4, true, null],
        [5, false, "malformed call"]])"));
    // Refused calls never reach native_.
    EXPECT_EQ(native_.commands, (std::vector<std::string>{"write_file", "remove_file"}));
}

TEST_F(HostBridgeTest, AnotherPageGetsEveryCallRefused) {
    // The origin is taken from page_ at call time, so every call, service or native, is refused.
    page_ = QUrl("https://elsewhere.example/");
    bridge_->callBatch(kLoad, R"([[1, "plugin:app|version", "{}"], [2, "write_file", "{}"]])");
    awaitAnswers(2);
    EXPECT_EQ(nlohmann::json(answers()), nlohmann::json::parse(R"([
        [1, false, "Command plugin:app|version not allowed by the capability"],
        [2, false, "Command write_file not allowed by the capability"]])"));
    EXPECT_TRUE(native_.commands.empty());
}

TEST_F(HostBridgeTest, AnswersLeaveAlsoWhenTheLoopNeverWaits) {
    bridge_->callBatch(kLoad, R"([[1, "plugin:app|version", "{}"]])");
    awaitAnswers(1, /*neverWait=*/true);
    ASSERT_EQ(answers().size(), 1u);
}

TEST_F(HostBridgeTest, BytesComeInlineWhenSmallElseUnderATicket) {
    bridge_->callBatch(kLoad, R"([[1, "plugin:app|body", "{\"size\": 3}"],
                           [2, "plugin:app|body", "{\"size\": 65536}"],
                           [3, "plugin:app|body", "{\"size\": 65537}"]])");
    awaitAnswers(3);
    const auto all = answers();
    ASSERT_EQ(all.size(), 3u);
    // Three bytes 0, 1, 2 encode to "AAEC".
    EXPECT_EQ(all[0], nlohmann::json::parse(R"([1, true, null, {"base64": "AAEC"}])"));
    // 65536 bytes still come inline: 21846 groups of 4 characters make 87384 base64 characters.
    EXPECT_EQ(all[1][3]["base64"].get<std::string>().size(), 87384u);
    // 65537 bytes are held in held_ under a ticket instead of coming inline.
    const auto ticket = all[2][3]["ticket"].get<std::string>();
    const auto bytes = held_.copy(ticket);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 65537u);
    EXPECT_EQ((*bytes)[65536], 0);
}

// The first call takes the held bytes. The second finds its ticket used, and the third's ticket is
// unknown, so both answer ok false with resend true.
TEST_F(HostBridgeTest, HeldBytesAreUsedOnceThenAskedFor) {
    const std::string ticket = held_.hold({4, 5, 6});
    const QString qticket = QString::fromStdString(ticket);
    bridge_->callWithHeldBytes(kLoad, 1, "write_file", R"({"path": "a"})", "data", qticket);
    bridge_->callWithHeldBytes(kLoad, 2, "write_file", R"({"path": "a"})", "data", qticket);
    bridge_->callWithHeldBytes(kLoad, 3, "plugin:app|version", "{}", "data", "unknown");
    awaitAnswers(3);
    auto all = answers();  // in the order they settled: a refusal settles at once
    // Sorted by call id so the comparison does not depend on settle order.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    EXPECT_EQ(nlohmann::json(all), nlohmann::json::parse(R"([
        [1, true, null],
        [2, false, null, {"resend": true}],
        [3, false, null, {"resend": true}]])"));
    // Only the first call reached native_, carrying the held bytes.
    EXPECT_EQ(native_.attached, (std::vector<std::vector<std::uint8_t>>{{4, 5, 6}}));
}

// The page is loaded again while a slow command of the load before runs; the new load numbers
// its calls from 1 again.
TEST_F(HostBridgeTest, AnAnswerOfAnEarlierLoadIsDroppedNeverDeliveredToALaterOne) {
    // The first load's print_pdf stays pending while the second load's write_file answers at once.
    bridge_->callBatch(kLoad, R"([[1, "print_pdf", "{}"]])");
    bridge_->callBatch(kNextLoad, R"([[1, "write_file", "{}"], [2, "print_pdf", "{}"]])");
    awaitAnswers(1);
    ASSERT_EQ(native_.printing.size(), 2u);
    // This answer belongs to kLoad, which is no longer current, so it is dropped.
    native_.printing[0](CallResult::failure("tiskový nástroj skončil s kódem 3"));
    native_.printing[1](CallResult::success(nullptr));
    awaitAnswers(2);
    // One more pass, so any late answer from kLoad would already have arrived before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(nlohmann::json(answers()), nlohmann::json::parse(R"([[1, true, null], [2, true, null]])"));
    for (const auto& load : batchLoads_) EXPECT_EQ(load, kNextLoad);
}

// Once kNextLoad has called, kLoad is retired: its later batch, bytes part, byte call and
// held-bytes call run nothing and get no answer.
TEST_F(HostBridgeTest, ARetiredLoadRunsNothingMoreAndGetsNoAnswer) {
    bridge_->callBatch(kLoad, R"([[1, "write_file", "{}"]])");
    bridge_->callBatch(kNextLoad, R"([[1, "remove_file", "{}"]])");
    bridge_->callBatch(kLoad, R"([[2, "write_file", "{}"]])");
    bridge_->bytesPart(kLoad, 1, "AQID", true);
    bridge_->callWithBytes(kLoad, 3, "write_file", R"({"path": "a"})", "data", 1);
    bridge_->callWithHeldBytes(kLoad, 4, "write_file", "{}", "data", "ticket");
    // A third answer never comes, so the loop runs its full second.
    awaitAnswers(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(native_.commands, (std::vector<std::string>{"write_file", "remove_file"}));
    EXPECT_EQ(nlohmann::json(answers()), nlohmann::json::parse(R"([[1, true, null]])"));
    // kLoad's first write_file ran, but its answer leaves through the event loop after kLoad was
    // retired, so only kNextLoad's batch is emitted.
    EXPECT_EQ(batchLoads_, std::vector<QString>{kNextLoad});
}

TEST_F(HostBridgeTest, BytesOfTheLoadBeforeAreNotTakenForTheNextOnesTransfer) {
    // kLoad sends transfer 1 as a first part, decoding to bytes 1, 2, 3; kNextLoad continues its
    // own transfer 1 with bytes 4, 5.
    bridge_->bytesPart(kLoad, 1, "AQID", true);
    bridge_->bytesPart(kNextLoad, 1, "BAU=", false);  // not a first part: nothing before it
    bridge_->callWithBytes(kNextLoad, 1, "write_file", R"({"path": "a"})", "data", 1);
    awaitAnswers(1);
    // Only kNextLoad's own bytes are attached; kLoad's part under the same transfer number was not
    // joined to them.
    EXPECT_EQ(native_.attached, (std::vector<std::vector<std::uint8_t>>{{4, 5}}));
}

TEST_F(HostBridgeTest, EventsGoToTheLoadThatOpenedTheChannelWhileItIsCurrent) {
    bridge_->callBatch(kLoad, R"([[1, "plugin:app|stream", "{\"onEvent\": 7}"]])");
    awaitAnswers(1);
    bridge_->callBatch(kNextLoad, R"([[1, "plugin:app|version", "{}"]])");
    // The held closure sends n=2 after kNextLoad has taken over, and that event is delivered to no
    // load.
    for (auto& send : app_.later) send();  // the earlier load's download goes on
    awaitAnswers(2);
    EXPECT_EQ(nlohmann::json(events_),
              nlohmann::json::parse(R"([["0123456789abcdef0123456789abcdef", 7, {"n": 1}]])"));
}

TEST_F(HostBridgeTest, AMessageWithoutALoadNameIsIgnored) {
    // An empty load name and a 65-character one are both ignored, unlike the 32-character names
    // used above.
    bridge_->callBatch(QString(), R"([[1, "write_file", "{}"]])");
    bridge_->callBatch(QString(65, QLatin1Char('a')), R"([[1, "write_file", "{}"]])");
    // No answer is expected, so this waits out the full second.
    awaitAnswers(1);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(native_.commands.empty());
}

}  // namespace
}  // namespace hw
