#pragma once

#include <chrono>
#include <cstdint>

#include "services/http/progress_watch.h"

namespace hw::updater {

// Bounds of the updater's requests; the defaults are the program's, tests shorten them.
struct UpdateRequestLimits {
    // A request that shows no progress (no connection made, no header, no byte) for this long
    // ends with a failure.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    // A request slower than this on average over `slowWindow` ends too: a trickle would
    // otherwise keep the station "updating" for good.
    std::int64_t minBytesPerSecond = 1024;
    std::chrono::milliseconds slowWindow = std::chrono::seconds(60);
    // And one that takes longer than this in all (a package of 100 MB at 30 kB/s still fits).
    std::chrono::milliseconds deadline = std::chrono::hours(1);
    // The largest package accepted, announced or received.
    std::uint64_t maxPackageBytes = std::uint64_t{1} << 30;

    http::ProgressRules progressRules() const {
        return {idleTimeout, minBytesPerSecond, slowWindow, deadline};
    }
};

}  // namespace hw::updater
