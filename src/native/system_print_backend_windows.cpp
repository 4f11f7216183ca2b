/*
 * Builds the Windows backend, either with its default tools or with default tools whose per-job
 * time limit is replaced.
 */
#include "native/windows_print_backend.h"

namespace hw::native {

std::unique_ptr<PrintBackend> make_system_print_backend() {
    return std::make_unique<WindowsPrintBackend>();
}

std::unique_ptr<PrintBackend> make_system_print_backend(std::chrono::milliseconds time_limit) {
    WindowsPrintTools tools;
    tools.time_limit = time_limit;
    return std::make_unique<WindowsPrintBackend>(std::move(tools));
}

}  // namespace hw::native
