#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::updater {

// A version as releases are numbered: major.minor.patch, then an optional pre-release
// ("-beta.2") and build ("+linux.7") part, each a list of dot-separated identifiers.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> preRelease;
    std::vector<std::string> build;

    std::string text() const;
};

// Only the strict form: no leading "v", no leading zeros in numeric identifiers, no empty
// identifiers, nothing around it.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`. The build
// part takes no part in it.
int compareVersions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace hw::updater
