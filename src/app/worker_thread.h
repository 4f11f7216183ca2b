#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace hw {

// A named thread with a stack of a chosen size, for work that needs more stack than the
// platform's default and that the starting thread waits for. The thread carries its name
// before the work begins. The platform's part lives in worker_thread_posix.cpp and
// worker_thread_windows.cpp.
class WorkerThread {
  public:
    // Starts `work` on a new thread, or returns the system's error text.
    static std::variant<std::unique_ptr<WorkerThread>, std::string> spawn(
        std::string name, std::size_t stackBytes, std::function<void()> work);

    ~WorkerThread();

    // Waits for the thread to end. False when the work failed; the thread has then written
    // its own failure report to standard error.
    bool join();

    // The new thread's entry, for the platform's start routine: its name, then the work.
    static void enter(void* self);

  private:
    struct Native;  // the platform's thread handle
    struct NativeDeleter {
        void operator()(Native* native) const;  // platform
    };

    WorkerThread(std::string name, std::function<void()> work);
    // Platform: starts the thread, which calls run(); the error text when it cannot.
    std::optional<std::string> start(std::size_t stackBytes);
    // Platform: waits for the thread's end.
    void wait();
    // Platform: names the calling thread (as much of the name as the system keeps).
    static void nameCurrentThread(const std::string& name);
    void run();

    std::string name_;
    std::function<void()> work_;
    std::unique_ptr<Native, NativeDeleter> native_;
    bool started_ = false;
    bool joined_ = false;
    bool failed_ = false;
};

}  // namespace hw
