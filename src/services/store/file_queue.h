#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hw {

// File work on one background thread, in the order it was posted, so the interface thread
// never waits for a disk (a save flushes to it). Each result comes back through the event
// loop of the thread that made the queue.
class FileQueue {
  public:
    using Work = std::function<std::optional<std::string>()>;  // the failure text, if any
    using Done = std::function<void(std::optional<std::string>)>;

    FileQueue();
    // Finishes every piece of work posted so far (the last saves at exit must reach the
    // disk); results not yet delivered are dropped.
    ~FileQueue();
    FileQueue(const FileQueue&) = delete;
    FileQueue& operator=(const FileQueue&) = delete;

    void post(Work work, Done done = nullptr);

  private:
    struct Job {
        Work work;
        Done done;
    };
    void run();

    QObject results_;  // lives on the making thread; destroyed after the thread ended
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace hw
