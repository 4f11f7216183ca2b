#pragma once
// The steps every print job takes, whichever tool prints: the label file, the printer choice,
// running the tool and reading its exit code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "native/child_process.h"

namespace hw::native {

// "hoopwright-label-<process id>.pdf": one label file per program run, reused by every job.
std::string label_file_name();

// None, an empty name and a name of white space only choose the default printer; any other
// name is kept exactly as sent.
std::optional<std::string> chosen_printer(const std::optional<std::string>& printer);

// The answer to a tool that ended with a code other than 0.
std::string tool_exit_text(int code);

// How long a printing tool may take: long enough for a slow spooler, short enough that the
// native commands queued behind a tool that hangs (the folder's synchronisation) run again.
inline constexpr std::chrono::milliseconds kPrintTimeLimit{std::chrono::minutes(2)};

// The answer to a tool that was ended when its time was up.
std::string tool_timeout_text(std::chrono::milliseconds limit);

// How to start the tool for a label file and a printer (none: the default printer), or the
// failure text when the tool cannot be located.
using ToolCommandFor = std::function<std::variant<ChildCommand, std::string>(
    const std::string& label_path, const std::optional<std::string>& printer)>;

// Writes `pdf` to the label file in `temporary_folder`, runs the tool on it and waits for its
// end, at most `time_limit` (then the tool is ended), deletes the label file once the tool has
// ended, and answers: none for exit code 0, else the failure text. A job that fails before the
// tool ends leaves the label file.
std::optional<std::string> run_print_job(const std::string& temporary_folder,
                                         const std::optional<std::string>& printer,
                                         std::span<const std::uint8_t> pdf,
                                         const ToolCommandFor& tool_command,
                                         std::chrono::milliseconds time_limit = kPrintTimeLimit);

}  // namespace hw::native
