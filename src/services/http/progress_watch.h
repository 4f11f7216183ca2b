#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

namespace hw::http {

// What counts as a request that makes no real progress. A request fails when nothing moves
// for `idle`, when less than `minBytesPerSecond` moved on average over `slowWindow`, or when
// it has been waited for longer than `deadline` in all. Zero turns a rule off.
struct ProgressRules {
    std::chrono::milliseconds idle{0};
    std::int64_t minBytesPerSecond = 0;
    std::chrono::milliseconds slowWindow{0};
    std::chrono::milliseconds deadline{0};
};

// Watches one request against its rules. Only the time somebody waits for the request counts:
// a body held back until the page asks for it is the program's own doing, not the server's.
class ProgressWatch {
  public:
    enum class Stall { Idle, Slow, Deadline };

    ProgressWatch(const ProgressRules& rules, std::function<void(Stall)> stalled);

    // Starts or pauses the clocks; starting again continues the deadline where it stopped and
    // opens a fresh idle period and speed window.
    void setWaiting(bool waiting);
    // Bytes moved on the network, either way. Safe to call from inside the transfer library's
    // callbacks: it only restarts timers.
    void moved(std::int64_t bytes);
    void stop();

    const ProgressRules& rules() const { return rules_; }

  private:
    void openWindow();
    void fire(Stall stall);

    ProgressRules rules_;
    std::function<void(Stall)> stalled_;
    bool waiting_ = false;
    bool stopped_ = false;
    QTimer idle_;
    QTimer window_;
    QTimer deadline_;
    QElapsedTimer waitingSince_;
    std::chrono::milliseconds deadlineLeft_;
    std::int64_t movedInWindow_ = 0;
};

}  // namespace hw::http
