#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native/print_backend.h"

namespace hw::native::testing {

// Records the jobs it is given and prints nothing: for tests of what reaches the backend.
class RecordingPrintBackend : public PrintBackend {
  public:
    struct Job {
        std::optional<std::string> printer;
        std::vector<std::uint8_t> pdf;
    };

    std::vector<std::string> list_printers() const override { return {"Office", "Label"}; }
    std::optional<std::string> print_pdf(const std::optional<std::string>& printer,
                                         std::span<const std::uint8_t> pdf) const override {
        jobs.push_back({printer, {pdf.begin(), pdf.end()}});
        return std::nullopt;
    }

    mutable std::vector<Job> jobs;
};

}  // namespace hw::native::testing
