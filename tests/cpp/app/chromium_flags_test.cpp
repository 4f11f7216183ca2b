#include "app/chromium_flags.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

constexpr char kOwn[] =
    "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

TEST(ChromiumFlags, KeepTimersRunningAndAppendToWhatIsThere) {
    EXPECT_EQ(chromiumFlags("", false, true), kOwn);
    EXPECT_EQ(chromiumFlags("--enable-logging", false, true),
              std::string("--enable-logging ") + kOwn);
}

TEST(ChromiumFlags, SandboxOffOnlyForRoot) {
    EXPECT_EQ(chromiumFlags("", true, true), std::string(kOwn) + " --no-sandbox");
    EXPECT_EQ(chromiumFlags("", true, false), "--no-sandbox");
    EXPECT_EQ(chromiumFlags("--enable-logging", true, false), "--enable-logging --no-sandbox");
    EXPECT_EQ(chromiumFlags("", false, true).find("--no-sandbox"), std::string::npos);
}

// The window's configured value decides; nothing applies the switches regardless of it.
TEST(ChromiumFlags, TheWindowsBackgroundThrottlingDecides) {
    const auto windowWith = [](const char* throttling) {
        WindowDefinition window;
        window.label = "main";
        window.backgroundThrottling = throttling;
        return window;
    };
    struct Case {
        const char* throttling;
        bool keepRunning;
    } cases[] = {{"disabled", true},
                 {"throttle", false},
                 {"suspend", false},
                 {"", false},
                 {"Disabled", false}};
    for (const auto& c : cases) {
        const std::vector<WindowDefinition> windows{windowWith(c.throttling)};
        EXPECT_EQ(backgroundThrottlingDisabled(windows), c.keepRunning) << c.throttling;
        EXPECT_EQ(chromiumFlags("", false, backgroundThrottlingDisabled(windows)),
                  c.keepRunning ? kOwn : "")
            << c.throttling;
    }
    EXPECT_FALSE(backgroundThrottlingDisabled({}));
}

TEST(ChromiumFlags, TheBuiltInWindowKeepsHiddenPagesRunning) {
    const AppContext context = build_context(embeddedPageAssets());
    EXPECT_TRUE(backgroundThrottlingDisabled(context.windows));
}

}  // namespace
}  // namespace hw
