/*
 * Turns ProgressRules into three single-shot timers that run only while someone waits. The idle
 * timer restarts with every byte, the window timer checks the average rate once per slowWindow,
 * and the deadline counts down across pauses. Whichever fires first stops all three and reports
 * its Stall once.
 */
#include "services/http/progress_watch.h"

namespace hw::http {

ProgressWatch::ProgressWatch(const ProgressRules& rules, std::function<void(Stall)> stalled)
    : rules_(rules), stalled_(std::move(stalled)), deadlineLeft_(rules.deadline) {
    for (QTimer* timer : {&idle_, &window_, &deadline_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may end a request up to 5 % early
    }
    QObject::connect(&idle_, &QTimer::timeout, &idle_, [this] { fire(Stall::Idle); });
    QObject::connect(&deadline_, &QTimer::timeout, &deadline_, [this] { fire(Stall::Deadline); });
    QObject::connect(&window_, &QTimer::timeout, &window_, [this] {
        // With a 60 s window and 1024 B/s, the window fails below 61440 bytes; otherwise a fresh
        // window starts with its count reset.
        const auto seconds = static_cast<double>(rules_.slowWindow.count()) / 1000.0;
        if (static_cast<double>(movedInWindow_) < static_cast<double>(rules_.minBytesPerSecond) * seconds) {
            fire(Stall::Slow);
        } else {
            openWindow();
        }
    });
}

void ProgressWatch::setWaiting(bool waiting) {
    if (stopped_ || waiting == waiting_) return;
    waiting_ = waiting;
    if (waiting) {
        if (rules_.idle.count() > 0) idle_.start(rules_.idle);
        if (rules_.minBytesPerSecond > 0 && rules_.slowWindow.count() > 0) openWindow();
        // A deadline already used up is clamped to zero, so it fires on the next turn of the event
        // loop.
        if (rules_.deadline.count() > 0) deadline_.start(std::max(deadlineLeft_, std::chrono::milliseconds(0)));
        waitingSince_.start();
    } else {
        idle_.stop();
        window_.stop();
        if (deadline_.isActive()) {
            // Only waited time is charged: after 5 minutes of waiting against a 20-minute
            // deadline, 15 minutes remain for the next wait.
            deadlineLeft_ -= std::chrono::milliseconds(waitingSince_.elapsed());
            deadline_.stop();
        }
    }
}

void ProgressWatch::openWindow() {
    movedInWindow_ = 0;
    window_.start(rules_.slowWindow);
}

void ProgressWatch::moved(std::int64_t bytes) {
    if (stopped_ || !waiting_ || bytes <= 0) return;
    movedInWindow_ += bytes;
    if (rules_.idle.count() > 0) idle_.start(rules_.idle);
}

void ProgressWatch::stop() {
    stopped_ = true;
    idle_.stop();
    window_.stop();
    deadline_.stop();
}

void ProgressWatch::fire(Stall stall) {
    // Ignores a second timeout that was already queued.
    if (stopped_) return;
    stop();
    stalled_(stall);
}

}  // namespace hw::http
