#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hw::native {

// A bytes argument that reaches the host already decoded, beside the argument text instead of
// inside it as a number array: a design of several megabytes as numbers costs more to carry
// and parse than to write. It counts as the member `key` given last, so a command reads it
// exactly as the same bytes sent as numbers.
struct AttachedBytes {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

}  // namespace hw::native
