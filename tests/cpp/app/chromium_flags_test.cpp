#include "app/chromium_flags.h"

#include <gtest/gtest.h>

namespace hw {
namespace {

constexpr char kOwn[] =
    "--disable-background-timer-throttling --disable-features=IntensiveWakeUpThrottling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

TEST(ChromiumFlags, KeepTimersRunningAndAppendToWhatIsThere) {
    EXPECT_EQ(chromiumFlags("", false), kOwn);
    EXPECT_EQ(chromiumFlags("--enable-logging", false), std::string("--enable-logging ") + kOwn);
}

TEST(ChromiumFlags, SandboxOffOnlyForRoot) {
    EXPECT_EQ(chromiumFlags("", true), std::string(kOwn) + " --no-sandbox");
    EXPECT_EQ(chromiumFlags("", false).find("--no-sandbox"), std::string::npos);
}

}  // namespace
}  // namespace hw
