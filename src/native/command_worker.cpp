#include "native/command_worker.h"

#include <exception>

#include "native/native_commands.h"

namespace hw::native {

NativeCommandWorker::NativeCommandWorker(Handler handler)
    : handler_(std::move(handler)), thread_([this] { run(); }) {}

NativeCommandWorker::NativeCommandWorker()
    : NativeCommandWorker([](std::string_view name, std::string_view args_json,
                             AttachedBytes* attached, const NativeReply& reply) {
          return handle_native_command(name, args_json, attached, reply);
      }) {}

NativeCommandWorker::~NativeCommandWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void NativeCommandWorker::submit(std::string name, std::string args_json, Callback on_answer) {
    submit(std::move(name), std::move(args_json), std::nullopt, std::move(on_answer));
}

void NativeCommandWorker::submit(std::string name, std::string args_json,
                                 std::optional<AttachedBytes> attached, Callback on_answer) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(
            Job{std::move(name), std::move(args_json), std::move(attached), std::move(on_answer)});
    }
    wake_.notify_one();
}

void NativeCommandWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        perform(job);
    }
}

void NativeCommandWorker::perform(Job& job) const {
    bool answered = false;
    const NativeReply reply = [&](NativeAnswer answer) {
        if (answered) return;
        answered = true;
        job.on_answer(std::move(answer));
    };
    try {
        AttachedBytes* attached = job.attached ? &*job.attached : nullptr;
        if (!handler_(job.name, job.args_json, attached, reply)) {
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
