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
// first: the program is ending, and nobody is left to hear the answer.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "native/child_group.h"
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

    static constexpr std::chrono::milliseconds kDefaultStopWait{3000};

    explicit NativeCommandWorker(Handler handler,
                                 std::chrono::milliseconds stop_wait = kDefaultStopWait);
    NativeCommandWorker();  // with handle_native_command
    // Drops the commands not yet started and ends the programs the running one waits for (a
    // printing tool that never ends); no answer is given from here on. Waits at most
    // `stop_wait` for the running command, then leaves its thread to end on its own.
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
    // Everything the thread uses: it may outlive the worker by the time it takes to return.
    struct State {
        Handler handler;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> queue;
        bool stopping = false;
        bool ended = false;
        std::condition_variable thread_ended;
        std::mutex answering;  // held while an answer is handed over
        bool answers_closed = false;
        ChildGroup children;
    };
    static void run(const std::shared_ptr<State>& state);
    static void perform(State& state, Job& job);

    std::shared_ptr<State> state_;
    std::chrono::milliseconds stop_wait_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace hw::native
