#pragma once

#include <string>
#include <vector>

#include "cloud_state.hpp"

namespace devcloud {

struct DemoSeed {
    std::string accountId;
    std::string code;
    std::vector<std::string> machineIds;
    int ordersAdded = 0;
};

// One workshop account with a reusable pairing code (so the demo can be paired again after
// unpairing), a PES and a DST machine, a few queued orders and one pending label.
DemoSeed seedDemo(CloudState& state);
// The next demo order, on the machines in turn.
const Item& addDemoOrder(CloudState& state, DemoSeed& seed);

json demoSeedJson(const DemoSeed& seed);

}  // namespace devcloud
