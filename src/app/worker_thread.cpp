#include "app/worker_thread.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace hw {

std::variant<std::unique_ptr<WorkerThread>, std::string> WorkerThread::spawn(
    std::string name, std::size_t stackBytes, std::function<void()> work) {
    std::unique_ptr<WorkerThread> thread(new WorkerThread(std::move(name), std::move(work)));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) error = pthread_create(&thread->thread_, &attributes, &entry, thread.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
    // Linux keeps 15 bytes of a thread's name; the rest is cut off, never refused.
    pthread_setname_np(thread->thread_, thread->name_.substr(0, 15).c_str());
    return thread;
}

WorkerThread::~WorkerThread() {
    if (!joined_) join();
}

void* WorkerThread::entry(void* raw) {
    auto* self = static_cast<WorkerThread*>(raw);
    try {
        self->work_();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", self->name_.c_str(), e.what());
        self->failed_ = true;
    } catch (...) {
        std::fprintf(stderr, "thread '%s' failed\n", self->name_.c_str());
        self->failed_ = true;
    }
    return nullptr;
}

bool WorkerThread::join() {
    if (!joined_) {
        pthread_join(thread_, nullptr);
        joined_ = true;
    }
    return !failed_;
}

}  // namespace hw
