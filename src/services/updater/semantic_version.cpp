/*
 * Parses, prints and orders strict semantic versions. parseSemanticVersion first cuts the build
 * part at the first "+", then the pre-release at the first "-", and requires the core to be
 * exactly three plain numbers. compareVersions orders by the three numbers, then by the
 * pre-release identifiers with numbers before words, and never looks at the build part.
 */
#include "services/updater/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace hw::updater {
namespace {

bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               c == '-';
    });
}

bool hasLeadingZero(std::string_view digits) { return digits.size() > 1 && digits[0] == '0'; }

// Keeps empty pieces, so "1..2" yields an empty middle part that the callers' checks refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// from_chars fails beyond 2^64-1, so an oversized number is refused rather than wrapped.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!isDigits(text) || hasLeadingZero(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Identifiers of a pre-release (`numericRule`) or build part.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numericRule) {
    std::vector<std::string> result;
    for (const auto part : split(text, '.')) {
        if (!isIdentifier(part)) return std::nullopt;
        // Only pre-release identifiers forbid leading zeros: "-rc.01" is refused, while
        // "+build.007" is accepted.
        if (numericRule && isDigits(part) && hasLeadingZero(part)) return std::nullopt;
        result.emplace_back(part);
    }
    return result;
}

// A numeric identifier ranks below any identifier with a letter or hyphen, so "2" comes before
// "alpha"; two words compare byte by byte, so "Beta" sorts before "alpha".
int compareIdentifiers(const std::string& a, const std::string& b) {
    const bool numericA = isDigits(a);
    const bool numericB = isDigits(b);
    if (numericA && numericB) {
        // No leading zeros, so the longer number is the larger; this holds beyond 64 bits.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (numericA != numericB) return numericA ? -1 : 1;
    return a.compare(b);
}

}  // namespace

// Rebuilds the text with "-" before the first pre-release identifier, "+" before the first build
// identifier and dots between the rest.
std::string SemanticVersion::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < preRelease.size(); ++i) out += (i == 0 ? "-" : ".") + preRelease[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
    SemanticVersion version;
    // The build part is cut first, so a "-" inside it stays there: "1.0.0+a-b" has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    // Only the first "-" counts, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto preRelease = identifiers(text.substr(dash + 1), true);
        if (!preRelease) return std::nullopt;
        version.preRelease = std::move(*preRelease);
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compareVersions(const SemanticVersion& a, const SemanticVersion& b) {
    for (const auto& [x, y] :
         {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        // 1.10.0 ranks above 1.9.5, since 10 is greater than 9 as a number.
        if (x != y) return x < y ? -1 : 1;
    }
    // A release ranks above any of its pre-releases.
    if (a.preRelease.empty() || b.preRelease.empty()) {
        // A release against a pre-release gives 1 - 0 = 1; two releases give 0.
        return static_cast<int>(a.preRelease.empty()) - static_cast<int>(b.preRelease.empty());
    }
    const std::size_t common = std::min(a.preRelease.size(), b.preRelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int order = compareIdentifiers(a.preRelease[i], b.preRelease[i]); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (a.preRelease.size() == b.preRelease.size()) return 0;
    // When the shared identifiers are equal, the longer list ranks higher: "1.0.0-alpha" is below
    // "1.0.0-alpha.1".
    return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace hw::updater
