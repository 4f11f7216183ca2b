#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hw::native {

// One argument quoted for a Windows command line so that the program's argument parser (the
// C runtime's, which CommandLineToArgvW follows) hands it back unchanged: blanks, quotes and
// backslashes included.
std::string quote_windows_argument(std::string_view argument);

// The whole command line: the program, then each argument, quoted and joined by blanks.
std::string windows_command_line(const std::string& program,
                                 const std::vector<std::string>& arguments);

}  // namespace hw::native
