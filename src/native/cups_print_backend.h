#pragma once

#include <string>

#include "native/print_backend.h"
#include "native/print_job.h"
#include "native/system_locations.h"

namespace hw::native {

// Where the CUPS command-line tools are. The defaults are the real ones, found on the search
// path; tests point them at stand-in programs.
struct CupsPrintTools {
    std::string lpstat = "lpstat";
    std::string lp = "lp";
    std::string temporary_folder = hw::native::temporary_folder();
    std::chrono::milliseconds time_limit = kPrintTimeLimit;  // for one print job
};

// Lists the print destinations with `lpstat -e` and hands each job to `lp`. `lp` ends once
// the scheduler has the document, so the label file may go right after.
class CupsPrintBackend : public PrintBackend {
  public:
    explicit CupsPrintBackend(CupsPrintTools tools = {});

    std::vector<std::string> list_printers() const override;
    std::optional<std::string> print_pdf(const std::optional<std::string>& printer,
                                         std::span<const std::uint8_t> pdf) const override;

  private:
    CupsPrintTools tools_;
};

}  // namespace hw::native
