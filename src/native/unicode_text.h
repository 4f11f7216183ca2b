#pragma once

#include <string>
#include <string_view>

namespace hw::native {

// `bytes` as UTF-8 text: every invalid sequence (each maximal invalid part) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without white space in the Unicode sense at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace hw::native
