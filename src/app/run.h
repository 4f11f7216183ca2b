#pragma once

#include <chrono>
#include <functional>

#include "app/app_context.h"
#include "app/tray.h"
#include "native/print_job.h"

namespace hw {

using ContextBuilder = std::function<AppContext(EmbeddedPageAssets)>;

// The context thread: a name of 32 characters and a stack of 8 MiB.
inline constexpr char kContextThreadName[] = "creates-the-built-in-app-context";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The line written when building the context failed (55 bytes with its line end).
inline constexpr char kContextFailedLine[] =
    "error: the built-in context failed while being created\n";

// Start-up with a chosen context builder; returns the process's exit code. `trayWait`: how
// long to wait for a system tray that is not there at start; `printTimeLimit`: how long a
// printing tool may take. Only test programs choose other values than these: nothing at run
// time changes them.
int runProgram(int argc, char** argv, const ContextBuilder& buildContext,
               std::chrono::milliseconds trayWait = kTrayWaitLimit,
               std::chrono::milliseconds printTimeLimit = native::kPrintTimeLimit);

// The program's start-up. Does not return: the process ends with the host's exit code.
[[noreturn]] void run(int argc, char** argv, std::chrono::milliseconds trayWait = kTrayWaitLimit,
                      std::chrono::milliseconds printTimeLimit = native::kPrintTimeLimit);

}  // namespace hw
