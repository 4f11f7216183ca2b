#include "app/native_commands.h"

#include "native/command_worker.h"

namespace hw {
namespace {

// The native handler's own worker runs the commands one at a time, in arrival order, off the
// window's thread; its answers come back on the worker's thread.
class WorkerNativeCommands : public NativeCommandRunner {
  public:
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

std::unique_ptr<NativeCommandRunner> makeNativeCommandHandler() {
    return std::make_unique<WorkerNativeCommands>();
}

}  // namespace hw
