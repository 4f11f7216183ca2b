#pragma once
// Runs native commands off the caller's thread, one at a time, in the order they were
// submitted, on one thread the worker owns. A command that waits (a print job waiting for the
// printing tool, a large write) holds back only the commands behind it, never the submitter,
// and two print jobs never overlap, so they can share one label file.
//
// Use from the host: call submit() from the window's thread; the callback runs on the
// worker's thread once the command's work is done, so the host hands the answer back to its
// own thread (e.g. with QMetaObject::invokeMethod on a context object) before touching Qt
// objects. Every submitted command gets exactly one callback, unless the worker is destroyed
// before the command started.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "native/attached_bytes.h"
#include "native/native_answer.h"

namespace hw::native {

class NativeCommandWorker {
  public:
    // A handler as handle_native_command: answers through the reply before returning and
    // returns false for a name it does not know. `attached` is null when no bytes came decoded.
    using Handler = std::function<bool(std::string_view name, std::string_view args_json,
                                       AttachedBytes* attached, const NativeReply& reply)>;
    using Callback = std::function<void(NativeAnswer)>;

    explicit NativeCommandWorker(Handler handler);
    NativeCommandWorker();  // with handle_native_command
    // Waits for the command under way to end; commands not yet started are dropped.
    ~NativeCommandWorker();
    NativeCommandWorker(const NativeCommandWorker&) = delete;
    NativeCommandWorker& operator=(const NativeCommandWorker&) = delete;

    // Queues a command and returns at once. A name the handler does not know is answered
    // "Command <name> not found" in its turn.
    void submit(std::string name, std::string args_json, Callback on_answer);
    void submit(std::string name, std::string args_json, std::optional<AttachedBytes> attached,
                Callback on_answer);

  private:
    struct Job {
        std::string name;
        std::string args_json;
        std::optional<AttachedBytes> attached;
        Callback on_answer;
    };
    void run();
    void perform(Job& job) const;

    Handler handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace hw::native
