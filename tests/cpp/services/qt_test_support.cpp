/*
 * Pumps the Qt event loop in 10 ms slices with a 1 ms sleep, so queued signals, timers and replies
 * reach the test thread; Answer::wait builds on waitUntil.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace hw::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is checked before the clock, so one that already holds returns true even
        // with a zero timeout.
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void runEvents(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

const CallResult& Answer::wait(std::chrono::milliseconds timeout) {
    if (!waitUntil([this] { return settled(); }, timeout)) {
        ADD_FAILURE() << "no answer in time";
        // Storing a failure result keeps the returned reference valid after a timeout.
        result_ = CallResult::failure("no answer in time");
    }
    return *result_;
}

}  // namespace hw::test
