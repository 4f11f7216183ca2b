#pragma once

#include <optional>
#include <string>

#include "channel/call_result.h"
#include "native/attached_bytes.h"

namespace hw {

// Hands the program's own commands (those without the "plugin:" prefix) to the native
// command handler, with their argument object as the page sent it (JSON text): the handler
// reads and refuses arguments itself, with `bytes` as one more member when the page sent a
// bytes argument decoded beside the text. `done` may be called on any thread, once, after the
// work is done.
class NativeCommandRunner {
  public:
    virtual ~NativeCommandRunner() = default;
    virtual void run(std::string command, std::string argsJson,
                     std::optional<native::AttachedBytes> bytes, Settle done) = 0;
};

}  // namespace hw
