/*
 * Gives each connection task its own thread and tracks it with a flag the thread sets when its
 * task returns. Each enqueue first joins and drops the threads already finished. shutdown takes
 * the whole list under the lock and joins the threads outside it, so tasks still running can
 * finish.
 */
#include "connection_threads.hpp"

namespace devcloud {

// Cleaning up at each enqueue keeps the list to roughly the connections still open.
void ConnectionThreads::enqueue(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    joinFinished();
    // The flag is shared, so the worker can set it after the list entry has moved and joinFinished
    // can still read it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([fn = std::move(fn), finished] {
                                  fn();
                                  finished->store(true);
                              }),
                              finished});
}

// Joining outside the lock lets a task that is still running call enqueue without deadlocking
// against shutdown.
void ConnectionThreads::shutdown() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.thread.join();
}

// Must be called with mutex_ held. A set flag means fn has returned, so the join waits only for
// the thread to exit.
void ConnectionThreads::joinFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace devcloud
