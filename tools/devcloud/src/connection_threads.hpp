#pragma once

#include <httplib.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace devcloud {

// One thread per connection, started on demand. A fixed pool would let held (hung or slow)
// answers and idle keep-alive connections starve later requests, and starting and joining
// a large idle pool makes every server start and stop slow under the sanitizers.
class ConnectionThreads : public httplib::TaskQueue {
  public:
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace devcloud
