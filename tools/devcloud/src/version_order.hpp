#pragma once

#include <optional>
#include <string>

namespace devcloud {

// Orders two semantic versions ("1.3.0", "1.4.0-beta.2", "2.0.0+build"): negative, zero or
// positive like strcmp. Nothing when either text is not a version.
std::optional<int> compareVersions(const std::string& left, const std::string& right);

}  // namespace devcloud
