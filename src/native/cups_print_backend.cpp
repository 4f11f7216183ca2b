/*
 * Prints through the CUPS tools named in tools_. Printer names come from the output of lpstat -e,
 * and each job goes through run_print_job, which is handed a function that builds the lp command.
 */
#include "native/cups_print_backend.h"

#include "native/child_process.h"
#include "native/print_job.h"
#include "native/printer_lines.h"
#include "native/unicode_text.h"

namespace hw::native {

CupsPrintBackend::CupsPrintBackend(CupsPrintTools tools) : tools_(std::move(tools)) {}

std::vector<std::string> CupsPrintBackend::list_printers() const {
    const auto output = run_and_capture({tools_.lpstat, {"-e"}});
    // When no output is captured, the printer list is empty rather than a failure.
    if (!output) return {};
    return printer_lines(utf8_lossy(*output));
}

std::optional<std::string> CupsPrintBackend::print_pdf(const std::optional<std::string>& printer,
                                                       std::span<const std::uint8_t> pdf) const {
    return run_print_job(
        tools_.temporary_folder, printer, pdf,
        [this](const std::string& label_path,
               const std::optional<std::string>& name) -> std::variant<ChildCommand, std::string> {
            // With no printer named, lp sends the job to its default destination.
            if (name) return ChildCommand{tools_.lp, {"-d", *name, label_path}};
            return ChildCommand{tools_.lp, {label_path}};
        },
        tools_.time_limit);
}

}  // namespace hw::native
