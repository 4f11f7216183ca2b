#pragma once

#include <memory>

#include "channel/native_command_runner.h"

namespace hw {

// The program's native command handler, as the command channel calls it.
std::unique_ptr<NativeCommandRunner> makeNativeCommandHandler();

}  // namespace hw
