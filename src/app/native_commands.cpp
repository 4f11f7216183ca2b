#include "app/native_commands.h"

#include "native/command_worker.h"
#include "native/native_commands.h"
#include "native/print_backend.h"

namespace hw {
namespace {

// The native handler's own worker runs the commands one at a time, in arrival order, off the
// window's thread; its answers come back on the worker's thread.
class WorkerNativeCommands : public NativeCommandRunner {
  public:
    explicit WorkerNativeCommands(std::chrono::milliseconds printTimeLimit)
        : worker_([handler = native::NativeCommandHandler(
                       native::make_system_print_backend(printTimeLimit))](
                      std::string_view name, std::string_view args,
                      native::AttachedBytes* attached, const native::NativeReply& reply) {
              return handler.handle(name, args, attached, reply);
          }) {}

    void run(std::string command, std::string argsJson, std::optional<native::AttachedBytes> bytes,
             Settle done) override {
        worker_.submit(std::move(command), std::move(argsJson), std::move(bytes),
                       [done = std::move(done)](native::NativeAnswer answer) {
                           done(answer.ok ? CallResult::success(std::move(answer.value))
                                          : CallResult::failure(std::move(answer.failure)));
                       });
    }

  private:
    native::NativeCommandWorker worker_;
};

}  // namespace

std::unique_ptr<NativeCommandRunner> makeNativeCommandHandler(
    std::chrono::milliseconds printTimeLimit) {
    return std::make_unique<WorkerNativeCommands>(printTimeLimit);
}

}  // namespace hw
