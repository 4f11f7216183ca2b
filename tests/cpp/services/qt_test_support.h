#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "channel/call_result.h"

namespace hw::test {

// Runs the event loop until `done` holds or the time is up; returns whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the event loop for a while (for "nothing happens" checks).
void runEvents(std::chrono::milliseconds duration);

// Collects the one answer of a call.
class Answer {
  public:
    Settle settle() {
        return [this](CallResult result) {
            ++count_;
            result_ = std::move(result);
        };
    }
    // Waits for the answer; fails the test when none comes.
    const CallResult& wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool settled() const { return count_ > 0; }
    int count() const { return count_; }

  private:
    std::optional<CallResult> result_;
    int count_ = 0;
};

}  // namespace hw::test
