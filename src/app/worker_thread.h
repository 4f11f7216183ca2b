#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace hw {

// A named thread with a stack of a chosen size, for work that needs more stack than the
// platform's default and that the starting thread waits for.
class WorkerThread {
  public:
    // Starts `work` on a new thread, or returns the system's error text.
    static std::variant<std::unique_ptr<WorkerThread>, std::string> spawn(
        std::string name, std::size_t stackBytes, std::function<void()> work);

    ~WorkerThread();

    // Waits for the thread to end. False when the work failed; the thread has then written
    // its own failure report to standard error.
    bool join();

  private:
    WorkerThread(std::string name, std::function<void()> work)
        : name_(std::move(name)), work_(std::move(work)) {}
    static void* entry(void* self);

    std::string name_;
    std::function<void()> work_;
    pthread_t thread_{};
    bool joined_ = false;
    bool failed_ = false;
};

}  // namespace hw
