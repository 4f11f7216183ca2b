#pragma once

#include <chrono>
#include <cstdint>

namespace hw::updater {

// Bounds of the updater's requests; the defaults are the program's, tests shorten them.
struct UpdateRequestLimits {
    // A request that shows no progress (no connection made, no header, no byte) for this long
    // ends with a failure.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    // The largest package accepted, announced or received.
    std::uint64_t maxPackageBytes = std::uint64_t{1} << 30;
};

}  // namespace hw::updater
