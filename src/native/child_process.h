#pragma once
// The one way the native commands start other programs. Arguments are handed over as a list,
// each reaching the program as one argument whatever it holds; no shell is involved.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/os_error.h"

namespace hw::native {

struct ChildCommand {
    std::string program;  // looked up on the search path when it has no folder part
    std::vector<std::string> arguments;
};

// Runs the program with empty standard input, waits for its end with no time limit and gives
// its standard output. None when it could not be started or its output or end could not be
// read. Its error output and exit status are not used.
std::optional<std::string> run_and_capture(const ChildCommand& command);

// Runs the program with this program's standard streams and waits for its end with no time
// limit: its exit code, or why it could not be started or awaited. On POSIX a program killed
// by a signal ends with 128 + the signal's number, as shells report it.
std::variant<int, OsError> run_and_wait(const ChildCommand& command);

// The program was still running when its time was up, and was ended.
struct TimedOut {};

// As run_and_wait, but a program still running after `limit` is ended, as "Quit" ends it.
std::variant<int, OsError, TimedOut> run_and_wait_within(const ChildCommand& command,
                                                         std::chrono::milliseconds limit);

}  // namespace hw::native
