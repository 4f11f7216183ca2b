#include "native/windows_print_backend.h"

namespace hw::native {

std::unique_ptr<PrintBackend> make_system_print_backend() {
    return std::make_unique<WindowsPrintBackend>();
}

}  // namespace hw::native
