#include "app/worker_thread.h"

#include <cstdio>
#include <exception>

namespace hw {

WorkerThread::WorkerThread(std::string name, std::function<void()> work)
    : name_(std::move(name)), work_(std::move(work)) {}

std::variant<std::unique_ptr<WorkerThread>, std::string> WorkerThread::spawn(
    std::string name, std::size_t stackBytes, std::function<void()> work) {
    std::unique_ptr<WorkerThread> thread(new WorkerThread(std::move(name), std::move(work)));
    if (auto error = thread->start(stackBytes)) return *error;
    thread->started_ = true;
    return thread;
}

WorkerThread::~WorkerThread() {
    if (started_ && !joined_) join();
}

bool WorkerThread::join() {
    if (!joined_) {
        wait();
        joined_ = true;
    }
    return !failed_;
}

void WorkerThread::enter(void* self) { static_cast<WorkerThread*>(self)->run(); }

void WorkerThread::run() {
    // Named here, before the work: whoever looks at the thread from inside its work (or in a
    // debugger) sees its name, however the starting thread is scheduled.
    nameCurrentThread(name_);
    try {
        work_();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", name_.c_str(), e.what());
        failed_ = true;
    } catch (...) {
        std::fprintf(stderr, "thread '%s' failed\n", name_.c_str());
        failed_ = true;
    }
}

}  // namespace hw
