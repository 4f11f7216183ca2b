#pragma once
// Conversions between the UTF-8 the page speaks and the UTF-16 of the Windows API.

#include <string>
#include <string_view>

namespace hw::native {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace hw::native
