/*
 * Runs one print job in fixed steps that both printing backends share. It writes the PDF to a
 * per-process label file in the temporary folder and asks the backend's callback which tool to
 * start. It rejects arguments that hold a NUL, runs the tool under a time limit, and turns each
 * outcome into a failure text or none. The helpers build the label name, map a blank printer name
 * to the default printer, and word the exit-code and timeout answers.
 */
#include "native/print_job.h"

#include "native/file_system.h"
#include "native/system_locations.h"
#include "native/unicode_text.h"

namespace hw::native {

std::string label_file_name() {
    return "hoopwright-label-" + std::to_string(current_process_id()) + ".pdf";
}

std::optional<std::string> chosen_printer(const std::optional<std::string>& printer) {
    // The trim only decides whether the name is blank: " HP " is returned with its blanks, while "
    // " gives none.
    if (!printer || trim_unicode_space(*printer).empty()) return std::nullopt;
    return printer;
}

std::string tool_exit_text(int code) {
    return "tiskový nástroj skončil s kódem " + std::to_string(code);
}

std::string tool_timeout_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    // A whole number of seconds is shown in seconds, anything else in milliseconds: 120000 ms
    // gives "120 s", 1500 ms gives "1500 ms".
    const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                              : std::to_string(ms) + " ms";
    return "print timeout: the printing tool did not end within " + amount + " and was stopped";
}

std::optional<std::string> run_print_job(const std::string& temporary_folder,
                                         const std::optional<std::string>& printer,
                                         std::span<const std::uint8_t> pdf,
                                         const ToolCommandFor& tool_command,
                                         std::chrono::milliseconds time_limit) {
    const std::string label_path = join_path(temporary_folder, label_file_name());
    // The failure's step picks the prefix, so a file that could not be created reads differently
    // from one that could not be written.
    if (const auto failure = write_label_file(label_path, pdf)) {
        const char* step =
            failure->step == LabelFileFailure::Step::create ? "temp: " : "temp write: ";
        return step + reason_text(failure->error);
    }

    const auto command = tool_command(label_path, chosen_printer(printer));
    if (const auto* failure = std::get_if<std::string>(&command)) return *failure;

    // A program receives each argument up to its first NUL character: a printer name holding
    // one would reach the tool cut short and name another printer.
    const auto& tool = std::get<ChildCommand>(command);
    for (const auto& argument : tool.arguments) {
        if (argument.find('\0') != std::string::npos) {
            return "print spawn: argument contains a NUL character";
        }
    }

    // The result is an OsError when the tool could not be started, TimedOut when the limit ran
    // out, otherwise the tool's exit code.
    const auto ended = run_and_wait_within(tool, time_limit);
    if (const auto* error = std::get_if<OsError>(&ended))
        return "print spawn: " + reason_text(*error);

    remove_file(label_path);  // whatever the exit code; a failure to delete changes nothing
    if (std::holds_alternative<TimedOut>(ended)) return tool_timeout_text(time_limit);
    const int code = std::get<int>(ended);
    if (code != 0) return tool_exit_text(code);
    return std::nullopt;
}

}  // namespace hw::native
