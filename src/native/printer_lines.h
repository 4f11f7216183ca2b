#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hw::native {

// The printer names in a printer query's output, in order: one per line (line feed, or
// carriage return and line feed), each trimmed of Unicode white space, blank lines skipped.
// Nothing is sorted and no duplicate removed.
std::vector<std::string> printer_lines(std::string_view output);

}  // namespace hw::native
