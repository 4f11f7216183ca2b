/*
 * Tests CommandDispatcher, which takes a command name and argument text from a window and origin
 * and asks PermissionAuthority what to do with it. Granted "plugin:service|operation" names go to
 * a registered HostService, other names go to the NativeCommandRunner, and each call reports
 * exactly one CallResult through its callback. The fixture grants "app" version and bundle_type,
 * and "store" four operations, to window "main" on the own page. RecordingService and
 * RecordingNative record whatever reaches them.
 */
#include "channel/command_dispatcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace hw {
namespace {

// The own page's origin: the fixture's capability is built against it, and dispatch uses it unless
// a test passes another.
constexpr char kOwn[] = "hwhost://app";

class RecordingService : public HostService {
  public:
    std::string_view name() const override { return "app"; }
    // Returns false for any operation other than version and name, which the dispatcher reports as
    // "not found". For the two it handles, it records the call, sends one event when the args name
    // an onEvent channel, and settles with a version string.
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override {
        if (operation != "version" && operation != "name") return false;
        calls.push_back({std::string(operation), args, std::string(context.command)});
        // context.events is called even when the dispatch had no sink, and the last test relies on
        // this.
        if (args.contains("onEvent")) context.events(args["onEvent"].get<double>(), {{"n", 1}});
        settle(CallResult::success("1.3.0"));
        return true;
    }
    struct Call {
        std::string operation;
        nlohmann::json args;
        std::string command;
    };
    std::vector<Call> calls;
};

// A service whose operations fail the way code under it can: by throwing.
class ThrowingService : public HostService {
  public:
    std::string_view name() const override { return "store"; }
    // get throws from nlohmann's at(), set throws a standard exception, delete throws an int that
    // is no exception type, and save settles before it throws. Any other operation returns false.
    // Each kind of throw yields a different failure text below.
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext&,
              Settle settle) override {
        ++calls;
        if (operation == "get") (void)args.at("missing").get<std::string>();  // nlohmann throws
        if (operation == "set") throw std::bad_alloc();
        if (operation == "delete") throw 42;
        if (operation == "save") {
            settle(CallResult::success("saved"));
            throw std::runtime_error("after settling");
        }
        return false;
    }
    // Counts every call, thrown or not, so the test can confirm that each of the four reached the
    // service exactly once.
    int calls = 0;
};

class RecordingNative : public NativeCommandRunner {
  public:
    // Records the command with its argument text exactly as given, plus any attached bytes, then
    // succeeds at once.
    void run(std::string command, std::string argsJson, std::optional<native::AttachedBytes> bytes,
             Settle done) override {
        runs.emplace_back(command, argsJson);
        if (bytes) attached.emplace_back(bytes->key, bytes->bytes);
        done(CallResult::success(true));
    }
    std::vector<std::pair<std::string, std::string>> runs;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attached;
};

class Dispatcher : public ::testing::Test {
  protected:
    // The capability JSON is parsed into CapabilityGrants and wrapped in a PermissionAuthority,
    // both bound to kOwn.
    Dispatcher()
        : authority_(CapabilityGrants::fromJson(nlohmann::json::parse(R"({
              "windows": ["main"], "origin": "own-page",
              "httpScope": {"allow": [], "deny": []}, "scopedOperations": [],
              "granted": {"app": ["version", "bundle_type"],
                          "store": ["get", "set", "delete", "save"]}})"),
                                                kOwn),
                     kOwn),
          dispatcher_(authority_, native_) {
        // Only app_ is registered here; the store service is added by the one test that needs it,
        // so plugin:store|get is "not found" in every other test.
        dispatcher_.addService(app_);
    }

    // Dispatches from window "main" and collects the answers. Any count other than one fails the
    // test, and a failure result is returned when none came, so the assertions that follow still
    // run.
    CallResult dispatch(std::string_view command, std::string_view args,
                        std::string_view origin = kOwn) {
        std::vector<CallResult> results;
        dispatcher_.dispatch(command, args, {"main", origin},
                             [&](CallResult r) { results.push_back(std::move(r)); });
        EXPECT_EQ(results.size(), 1u) << command;
        return results.empty() ? CallResult::failure("no answer") : results.front();
    }

    // dispatcher_ is built from authority_ and native_, so those two must be declared, and
    // therefore constructed, before it.
    PermissionAuthority authority_;
    RecordingNative native_;
    RecordingService app_;
    CommandDispatcher dispatcher_;
};

TEST_F(Dispatcher, GrantedOperationRunsWithItsArguments) {
    const auto result = dispatch("plugin:app|version", R"({"x": 1})");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.json(), R"("1.3.0")");
    ASSERT_EQ(app_.calls.size(), 1u);
    EXPECT_EQ(app_.calls[0].args, nlohmann::json::parse(R"({"x": 1})"));
    EXPECT_EQ(app_.calls[0].command, "plugin:app|version");
}

TEST_F(Dispatcher, RefusedOperationRunsNothing) {
    // "name" is an operation the service has, but the capability does not grant it.
    const auto result = dispatch("plugin:app|name", "{}");
    EXPECT_FALSE(result.ok);
    // The refusal names the full command; whether the service has "name" is never asked.
    EXPECT_EQ(result.json(), R"("Command plugin:app|name not allowed by the capability")");
    EXPECT_TRUE(app_.calls.empty());
}

TEST_F(Dispatcher, GrantedButNotImplementedIsNotFound) {
    // bundle_type is granted but RecordingService returns false for it, and store is not
    // registered in this test, so both answer "not found" rather than being refused.
    EXPECT_EQ(dispatch("plugin:app|bundle_type", "{}").json(),
              R"("Command plugin:app|bundle_type not found")");
    EXPECT_EQ(dispatch("plugin:store|get", "{}").json(), R"("Command plugin:store|get not found")");
}

TEST_F(Dispatcher, AServiceThatThrowsFailsItsCallOnce) {
    ThrowingService store;
    dispatcher_.addService(store);
    const auto get = dispatch("plugin:store|get", "{}");
    EXPECT_FALSE(get.ok);
    // The nlohmann exception text is passed through into the failure, so only its key part is
    // checked.
    EXPECT_NE(get.value.get<std::string>().find("key 'missing' not found"), std::string::npos)
        << get.json();
    // A std::exception fails with its what() text; an int, which carries no text, gets the generic
    // "Command … failed".
    EXPECT_EQ(dispatch("plugin:store|set", "{}").json(), R"("std::bad_alloc")");
    EXPECT_EQ(dispatch("plugin:store|delete", "{}").json(),
              R"("Command plugin:store|delete failed")");
    // Settled before it threw: that answer stands, and there is no second one.
    EXPECT_EQ(dispatch("plugin:store|save", "{}").json(), R"("saved")");
    EXPECT_EQ(store.calls, 4);
    // The dispatcher still answers normally after all the throws.
    EXPECT_TRUE(dispatch("plugin:app|version", "{}").ok);
}

TEST_F(Dispatcher, NativeCommandsGetTheArgumentsAsSent) {
    // Native commands receive the argument text verbatim, as the comparison with the compact
    // string shows.
    const auto result = dispatch("write_file", R"({"path":"a","data":[1,2]})");
    EXPECT_TRUE(result.ok);
    ASSERT_EQ(native_.runs.size(), 1u);
    EXPECT_EQ(native_.runs[0].first, "write_file");
    EXPECT_EQ(native_.runs[0].second, R"({"path":"a","data":[1,2]})");
}

TEST_F(Dispatcher, BytesBesideTheArgumentsReachOnlyNativeCommands) {
    // Same as dispatch, but with two bytes attached under the key "data".
    const auto dispatchWithBytes = [&](std::string_view command, std::string_view origin) {
        std::vector<CallResult> results;
        dispatcher_.dispatch(command, R"({"path":"a"})", native::AttachedBytes{"data", {0, 255}},
                             {"main", origin},
                             [&](CallResult r) { results.push_back(std::move(r)); });
        EXPECT_EQ(results.size(), 1u) << command;
        return results.empty() ? CallResult::failure("no answer") : results.front();
    };

    EXPECT_TRUE(dispatchWithBytes("write_file", kOwn).ok);
    ASSERT_EQ(native_.runs.size(), 1u);
    EXPECT_EQ(native_.runs[0].second, R"({"path":"a"})");
    ASSERT_EQ(native_.attached.size(), 1u);
    EXPECT_EQ(native_.attached[0].first, "data");
    EXPECT_EQ(native_.attached[0].second, (std::vector<std::uint8_t>{0, 255}));

    // Services cannot take attached bytes: the call is refused as invalid args before it reaches
    // app_.
    EXPECT_EQ(dispatchWithBytes("plugin:app|version", kOwn).json(),
              R"("invalid args `data` for command `plugin:app|version`: bytes given beside the )"
              R"(arguments")");
    EXPECT_TRUE(app_.calls.empty());
    // The origin check comes first: bytes from another origin are refused as not allowed, and
    // native_ sees no second run.
    EXPECT_EQ(dispatchWithBytes("write_file", "https://evil.example").json(),
              R"("Command write_file not allowed by the capability")");
    EXPECT_EQ(native_.runs.size(), 1u);
}

TEST_F(Dispatcher, NativeCommandFromAnotherOriginIsRefused) {
    EXPECT_FALSE(dispatch("write_file", "{}", "https://evil.example").ok);
    EXPECT_TRUE(native_.runs.empty());
}

TEST_F(Dispatcher, ServiceArgumentsThatAreNotJsonAreRefused) {
    const auto result = dispatch("plugin:app|version", "{not json");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(app_.calls.empty());
}

TEST_F(Dispatcher, StreamingOperationsReachTheCallersEventSink) {
    std::vector<std::pair<double, nlohmann::json>> events;
    std::vector<CallResult> results;
    // With a sink, the service's event arrives with the channel number taken from the args, and
    // the call still settles once.
    dispatcher_.dispatch(
        "plugin:app|version", R"({"onEvent": 7})", {"main", kOwn},
        [&](CallResult r) { results.push_back(std::move(r)); },
        [&](double channel, const nlohmann::json& event) { events.emplace_back(channel, event); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 7);
    EXPECT_EQ(events[0].second, (nlohmann::json{{"n", 1}}));
    EXPECT_EQ(results.size(), 1u);

    // Without a sink a streaming operation still runs; its events go nowhere.
    EXPECT_TRUE(dispatch("plugin:app|version", R"({"onEvent": 7})").ok);
}

}  // namespace
}  // namespace hw
