/*
 * Implements the Windows backend with external tools: a PowerShell printer query for the list, and
 * PDFtoPrinter.exe from the resource folder's bin for printing, through the shared print job
 * steps.
 */
#include "native/windows_print_backend.h"

#include "native/child_process.h"
#include "native/print_job.h"
#include "native/printer_lines.h"
#include "native/unicode_text.h"

namespace hw::native {

WindowsPrintBackend::WindowsPrintBackend(WindowsPrintTools tools) : tools_(std::move(tools)) {}

std::vector<std::string> WindowsPrintBackend::list_printers() const {
    const auto output = run_and_capture(
        {tools_.powershell,
         {"-NoProfile", "-Command", "Get-Printer | Select-Object -ExpandProperty Name"}});
    // A query that could not be run or read lists no printers; invalid bytes in its output become
    // U+FFFD instead of failing the list.
    if (!output) return {};
    return printer_lines(utf8_lossy(*output));
}

std::optional<std::string> WindowsPrintBackend::print_pdf(const std::optional<std::string>& printer,
                                                          std::span<const std::uint8_t> pdf) const {
    return run_print_job(
        tools_.temporary_folder, printer, pdf,
        [this](const std::string& label_path,
               const std::optional<std::string>& name) -> std::variant<ChildCommand, std::string> {
            if (!tools_.resource_folder) return std::string("helper path: unknown path");
            ChildCommand command{
                join_path(join_path(*tools_.resource_folder, "bin"), "PDFtoPrinter.exe"),
                {label_path}};
            // The printer name follows the label path only when one was chosen; a missing or blank
            // name adds no second argument.
            if (name) command.arguments.push_back(*name);
            return command;
        },
        tools_.time_limit);
}

}  // namespace hw::native
