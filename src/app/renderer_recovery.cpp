/*
 * Keeps recent renderer end times in a deque and gives up for good past kLimit.
 */
#include "app/renderer_recovery.h"

namespace hw {

RendererRecovery::Step RendererRecovery::rendererEnded(std::chrono::steady_clock::time_point now) {
    if (gaveUp_) return Step::GiveUp;
    while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
    ends_.push_back(now);
    if (static_cast<int>(ends_.size()) <= kLimit) return Step::LoadAgain;
    gaveUp_ = true;
    return Step::GiveUp;
}

}  // namespace hw
