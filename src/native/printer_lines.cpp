/*
 * Splits a printer query's output into trimmed, non-blank names, keeping their order.
 */
#include "native/printer_lines.h"

#include "native/unicode_text.h"

namespace hw::native {

std::vector<std::string> printer_lines(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const auto feed = output.find('\n');
        std::string_view line = output.substr(0, feed);
        output = feed == std::string_view::npos ? std::string_view{} : output.substr(feed + 1);
        // Only a line that ended in a line feed drops its carriage return here; the last line's is
        // removed by the trim anyway, since 0x0D counts as white space.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim_unicode_space(line);
        if (!line.empty()) names.emplace_back(line);
    }
    return names;
}

}  // namespace hw::native
