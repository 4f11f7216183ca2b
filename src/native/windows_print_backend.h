#pragma once

#include <optional>
#include <string>

#include "native/print_backend.h"
#include "native/print_job.h"
#include "native/system_locations.h"

namespace hw::native {

// Where the Windows printing tools are. The defaults are the real ones; tests point them at
// stand-in programs.
struct WindowsPrintTools {
    std::string powershell = "powershell";
    // The program's resource folder, which holds bin/PDFtoPrinter.exe; none when unknown.
    std::optional<std::string> resource_folder = executable_folder();
    std::string temporary_folder = hw::native::temporary_folder();
    std::chrono::milliseconds time_limit = kPrintTimeLimit;  // for one print job
};

// Lists printers with PowerShell's Get-Printer and prints with PDFtoPrinter.exe.
class WindowsPrintBackend : public PrintBackend {
  public:
    explicit WindowsPrintBackend(WindowsPrintTools tools = {});

    std::vector<std::string> list_printers() const override;
    std::optional<std::string> print_pdf(const std::optional<std::string>& printer,
                                         std::span<const std::uint8_t> pdf) const override;

  private:
    WindowsPrintTools tools_;
};

}  // namespace hw::native
