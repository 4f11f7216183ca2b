/*
 * Checks the small host services through their call interface: the opener, the app-info version,
 * the OS host name and the process restart. The opener is built from a function that gives the
 * stored folder and a function that opens a path. The call() helper requires that the operation is
 * recognised and waits for its settled answer.
 */
#include "services/system_services.h"

#include <gtest/gtest.h>

#include "qt_test_support.h"

namespace hw {
namespace {

CallResult call(HostService& service, const char* operation, nlohmann::json args = {}) {
    test::Answer answer;
    EXPECT_TRUE(service.call(operation, args, CallContext{operation, nullptr}, answer.settle()));
    return answer.wait();
}

TEST(OpenerService, OpensOnlyTheStoredMachineFolder) {
    std::optional<std::string> stored = "/media/usb/designs";
    std::vector<std::string> opened;
    // The first function gives the folder currently stored, or none; the second records each path
    // actually opened.
    OpenerService opener([&] { return stored; },
                         [&](const std::string& path) {
                             opened.push_back(path);
                             return true;
                         });
    EXPECT_TRUE(call(opener, "open_path", {{"path", "/media/usb/designs"}}).ok);
    // Only an exact match is opened. A trailing slash, a parent, another folder, a URL, a path
    // escaping through .., and an empty path are all refused, with the path echoed in the error.
    for (const char* path : {"/media/usb/designs/", "/media/usb", "/etc", "https://evil.example/",
                             "/media/usb/designs/../../../etc", ""}) {
        const auto result = call(opener, "open_path", {{"path", path}});
        EXPECT_FALSE(result.ok) << path;
        EXPECT_EQ(result.value, std::string("path not allowed: ") + path);
    }
    stored.reset();  // no folder chosen yet
    // With no stored folder, even the former match is refused, so the opening function ran just
    // once in the whole test.
    EXPECT_FALSE(call(opener, "open_path", {{"path", "/media/usb/designs"}}).ok);
    EXPECT_EQ(opened, std::vector<std::string>{"/media/usb/designs"});
}

TEST(OpenerService, OnlyOpeningAPath) {
    OpenerService opener([] { return std::nullopt; }, [](const std::string&) { return true; });
    test::Answer answer;
    // open_url is not an operation of this service, so call() returns false and the answer stays
    // unsettled.
    EXPECT_FALSE(opener.call("open_url", {{"url", "https://x"}}, {}, answer.settle()));
    EXPECT_FALSE(answer.settled());
}

TEST(AppInfoService, Version) {
    AppInfoService app("1.3.0");
    EXPECT_EQ(call(app, "version").json(), R"("1.3.0")");
}

TEST(OsService, HostName) {
    OsService os;
    const auto result = call(os, "hostname");
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.value.is_string() && !result.value.get<std::string>().empty());
}

TEST(ProcessService, RestartAsksTheHostAndNeverSettles) {
    int restarts = 0;
    ProcessService process([&] { ++restarts; });
    test::Answer answer;
    // restart is recognised and calls the host function once, but it never settles its answer.
    EXPECT_TRUE(process.call("restart", {}, {}, answer.settle()));
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(answer.settled());
}

}  // namespace
}  // namespace hw
