#include "native/windows_command_line.h"

namespace hw::native {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each must be doubled, and the quote
        // escaped with one more.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');  // they stand before the closing quote
    quoted += '"';
    return quoted;
}

std::string windows_command_line(const std::string& program,
                                 const std::vector<std::string>& arguments) {
    std::string line = quote_windows_argument(program);
    for (const auto& argument : arguments) line += ' ' + quote_windows_argument(argument);
    return line;
}

}  // namespace hw::native
