#include "native/command_worker.h"

#include <exception>

#include "native/native_commands.h"

namespace hw::native {

NativeCommandWorker::NativeCommandWorker(Handler handler, std::chrono::milliseconds stop_wait)
    : state_(std::make_shared<State>()), stop_wait_(stop_wait) {
    state_->handler = std::move(handler);
    thread_ = std::thread([state = state_] { run(state); });
}

NativeCommandWorker::NativeCommandWorker()
    : NativeCommandWorker([](std::string_view name, std::string_view args_json,
                             AttachedBytes* attached, const NativeReply& reply) {
          return handle_native_command(name, args_json, attached, reply);
      }) {}

NativeCommandWorker::~NativeCommandWorker() {
    std::deque<Job> dropped;  // destroyed outside the lock
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->queue);
    }
    state_->wake.notify_one();
    {
        // After this, no answer reaches a host that is being torn down.
        const std::lock_guard lock(state_->answering);
        state_->answers_closed = true;
    }
    state_->children.end_all();
    std::unique_lock lock(state_->mutex);
    if (state_->thread_ended.wait_for(lock, stop_wait_, [this] { return state_->ended; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Stuck outside any program (a write to a drive that no longer answers): the program
        // ends without it. The thread holds its own share of the state.
        lock.unlock();
        thread_.detach();
    }
}

void NativeCommandWorker::submit(std::string name, std::string args_json, Callback on_answer) {
    submit(std::move(name), std::move(args_json), std::nullopt, std::move(on_answer));
}

void NativeCommandWorker::submit(std::string name, std::string args_json,
                                 std::optional<AttachedBytes> attached, Callback on_answer) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->queue.push_back(
            Job{std::move(name), std::move(args_json), std::move(attached), std::move(on_answer)});
    }
    state_->wake.notify_one();
}

void NativeCommandWorker::run(const std::shared_ptr<State>& state) {
    set_current_child_group(&state->children);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping) break;
            job = std::move(state->queue.front());
            state->queue.pop_front();
        }
        perform(*state, job);
    }
    set_current_child_group(nullptr);
    {
        const std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    state->thread_ended.notify_all();
}

void NativeCommandWorker::perform(State& state, Job& job) {
    bool answered = false;
    const NativeReply reply = [&](NativeAnswer answer) {
        if (answered) return;
        answered = true;
        const std::lock_guard lock(state.answering);
        if (!state.answers_closed) job.on_answer(std::move(answer));
    };
    try {
        AttachedBytes* attached = job.attached ? &*job.attached : nullptr;
        if (!state.handler(job.name, job.args_json, attached, reply)) {
            reply(NativeAnswer::failed(command_not_found_text(job.name)));
        }
    } catch (const std::exception& error) {
        // Out of memory for a huge argument, say: the command fails instead of the program.
        reply(NativeAnswer::failed(error.what()));
    } catch (...) {
        // Anything else thrown on this thread would end the whole program.
        reply(NativeAnswer::failed("native command failed"));
    }
}

}  // namespace hw::native
