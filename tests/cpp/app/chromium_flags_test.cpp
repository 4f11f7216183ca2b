#include "app/chromium_flags.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

constexpr char kKeepRunning[] =
    "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

// What the environment holds comes first; the program's switches follow; the sandbox, and the
// zygote it needs (Chromium refuses to start with the sandbox on and no zygote), go only for
// root.
TEST(ChromiumFlags, AppendedToWhatIsThereSandboxAndZygoteOffOnlyForRoot) {
    struct Case {
        const char* existing;
        bool root;
        bool keepRunning;
        std::string expected;
    } cases[] = {
        {"", false, true, std::string(kKeepRunning) + " --disable-gpu"},
        {"", false, false, "--disable-gpu"},
        {"--enable-logging", false, true,
         std::string("--enable-logging ") + kKeepRunning + " --disable-gpu"},
        {"--enable-logging", false, false, "--enable-logging --disable-gpu"},
        {"", true, true, std::string(kKeepRunning) + " --disable-gpu --no-sandbox --no-zygote"},
        {"", true, false, "--disable-gpu --no-sandbox --no-zygote"},
        {"--enable-logging", true, false,
         "--enable-logging --disable-gpu --no-sandbox --no-zygote"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chromiumFlags(c.existing, c.root, c.keepRunning), c.expected)
            << "existing '" << c.existing << "', root " << c.root << ", keep running "
            << c.keepRunning;
    }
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
                  c.keepRunning ? std::string(kKeepRunning) + " --disable-gpu" : "--disable-gpu")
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
