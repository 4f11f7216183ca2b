#pragma once
// Printing behind one interface; the build picks the system's backend (Windows or CUPS).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hw::native {

class PrintBackend {
  public:
    virtual ~PrintBackend() = default;

    // The installed printers' names in the system's order; empty when they cannot be read.
    virtual std::vector<std::string> list_printers() const = 0;

    // Prints `pdf` on the named printer, or on the default one for none, a blank or an empty
    // name, and returns once the printing tool has ended: none when it printed, else the
    // failure text.
    virtual std::optional<std::string> print_pdf(const std::optional<std::string>& printer,
                                                 std::span<const std::uint8_t> pdf) const = 0;
};

// The backend this build prints with, using the system's own tools; a printing tool gets
// `time_limit` for one job (kPrintTimeLimit of print_job.h unless a test program says less).
std::unique_ptr<PrintBackend> make_system_print_backend();
std::unique_ptr<PrintBackend> make_system_print_backend(std::chrono::milliseconds time_limit);

}  // namespace hw::native
