#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devcloud {

std::string base64Encode(std::string_view bytes);
// Standard alphabet with padding; white space is skipped. Nothing when the text is not base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace devcloud
