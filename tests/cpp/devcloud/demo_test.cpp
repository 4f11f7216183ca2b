/*
 * Checks the demo mode of the dev cloud. startDemo seeds one account with a PES machine and a DST
 * machine, a pending label, a pairing code and queued orders whose filenames match each machine's
 * format. It then keeps adding orders at the given interval, which the test detects by polling
 * /state.
 */
#include <chrono>
#include <thread>

#include "test_client.hpp"

namespace devcloud::testing {
namespace {

using DemoTest = DevCloudTest;

// Counts queued items over every machine of the first account only.
size_t queuedOrders(const json& state) {
    size_t count = 0;
    for (const auto& machine : state["accounts"][0]["machines"]) count += machine["queue"].size();
    return count;
}

TEST_F(DemoTest, SeedsAWorkshopAndKeepsAddingOrders) {
    // A 50 ms interval makes new orders appear quickly enough for the polling loop below.
    const DemoSeed seed = cloud.startDemo(std::chrono::milliseconds(50));
    const json state = control("GET", "/state");
    const json& account = state["accounts"][0];
    ASSERT_EQ(account["machines"].size(), 2u);
    EXPECT_EQ(account["machines"][0]["format"], "PES");
    EXPECT_EQ(account["machines"][1]["format"], "DST");
    EXPECT_EQ(account["pendingLabels"].size(), 1u);
    EXPECT_EQ(account["pairingCodes"][0]["code"], seed.code);
    for (const auto& machine : account["machines"]) {
        ASSERT_FALSE(machine["queue"].empty());
        const std::string extension = machine["format"] == "PES" ? ".pes" : ".dst";
        for (const auto& item : machine["queue"]) {
            const std::string filename = item["filename"];
            // Reads the last four characters, so a filename shorter than four would throw from
            // substr.
            EXPECT_EQ(filename.substr(filename.size() - 4), extension);
            EXPECT_GT(item["size"].get<size_t>(), 0u);
        }
    }

    const size_t seeded = queuedOrders(state);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms until the count rises or 10 seconds pass. The check after the loop fails
    // only if no order arrived in time.
    while (queuedOrders(control("GET", "/state")) <= seeded &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(queuedOrders(control("GET", "/state")), seeded);
}

}  // namespace
}  // namespace devcloud::testing
