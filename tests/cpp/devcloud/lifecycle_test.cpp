#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "devcloud.hpp"

namespace devcloud {
namespace {

// A stop that comes before the accept loop has begun must still end it.
TEST(Lifecycle, StopRightAfterStartReturns) {
    auto run = std::async(std::launch::async, [] {
        for (int i = 0; i < 20; ++i) {
            DevCloud cloud{Options{0}};
            if (cloud.start()) return false;
            cloud.stop();
        }
        return true;
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(run.get());
}

}  // namespace
}  // namespace devcloud
