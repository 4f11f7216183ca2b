/*
 * Formats durations, HTTP status lines and stalls into the short phrases used in update failure
 * texts.
 */
#include "services/updater/request_texts.h"

namespace hw::updater {

std::string durationText(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    // Takes the coarsest exact unit: 250 gives "250 ms", 30000 gives "30 s" and 3600000 gives "60
    // min"; minutes begin at ten, so 120000 stays "120 s".
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    if (ms >= 600'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
    return std::to_string(ms / 1000) + " s";
}

std::string statusText(const http::Head& head) {
    const std::string status = std::to_string(head.status);
    return head.reason.empty() ? status : status + " " + head.reason;
}

std::string stallText(http::ProgressWatch::Stall stall, const UpdateRequestLimits& limits) {
    switch (stall) {
        case http::ProgressWatch::Stall::Idle:
            return "no progress for " + durationText(limits.idleTimeout);
        case http::ProgressWatch::Stall::Slow:
            return "less than " + std::to_string(limits.minBytesPerSecond) + " bytes/s over " +
                   durationText(limits.slowWindow);
        case http::ProgressWatch::Stall::Deadline:
            return "not finished within " + durationText(limits.deadline);
    }
    // Reached only for a stall value outside the three named ones.
    return {};
}

}  // namespace hw::updater
