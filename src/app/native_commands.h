#pragma once

#include <chrono>
#include <memory>

#include "channel/native_command_runner.h"

namespace hw {

// The program's native command handler, as the command channel calls it; a printing tool gets
// `printTimeLimit` for one job.
std::unique_ptr<NativeCommandRunner> makeNativeCommandHandler(
    std::chrono::milliseconds printTimeLimit);

}  // namespace hw
