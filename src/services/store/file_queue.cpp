/*
 * Runs posted work in order on one thread started by the constructor: post appends under the mutex
 * and wakes it, run takes one job at a time and queues done onto results_, so each result is
 * handled on the making thread's event loop.
 */
#include "services/store/file_queue.h"

#include <QMetaObject>

namespace hw {

FileQueue::FileQueue() : thread_([this] { run(); }) {}

// stopping_ is set under the lock so the waiting thread cannot miss it; join waits until run has
// drained the queue.
FileQueue::~FileQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void FileQueue::post(Work work, Done done) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(Job{std::move(work), std::move(done)});
    }
    wake_.notify_one();
}

void FileQueue::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and everything posted is done
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::optional<std::string> result;
        // An exception's text becomes the failure text, so a throwing job does not end the thread.
        try {
            result = job.work();
        } catch (const std::exception& error) {
            result = error.what();
        }
        if (job.done) {
            QMetaObject::invokeMethod(
                &results_,
                [done = std::move(job.done), result = std::move(result)] { done(result); },
                Qt::QueuedConnection);
        }
    }
}

}  // namespace hw
