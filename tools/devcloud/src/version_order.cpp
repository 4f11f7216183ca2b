/*
 * Compares two version strings of the form major.minor.patch with an optional "-" pre-release, in
 * Semantic Versioning precedence. Anything after '+' is dropped before parsing. The result is -1,
 * 0 or 1, or nothing when either string is malformed.
 */
#include "version_order.hpp"

#include <charconv>
#include <vector>

namespace devcloud {
namespace {

struct Version {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Keeps empty parts: "a..b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits only. A value too large for unsigned long long makes from_chars fail and gives nothing.
// Leading zeros are accepted, so "01" reads as 1.
std::optional<unsigned long long> number(const std::string& text) {
    if (!isNumber(text)) return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first '-' splits the core from the pre-release, so "1.2.3-rc-1" has the single identifier
// "rc-1". "1.2.3+b-1" loses "+b-1" first and has no pre-release.
std::optional<Version> parse(std::string text) {
    if (const size_t plus = text.find('+'); plus != std::string::npos) text.resize(plus);
    Version version;
    std::string core = text;
    if (const size_t dash = text.find('-'); dash != std::string::npos) {
        core = text.substr(0, dash);
        version.pre = split(text.substr(dash + 1), '.');
        for (const auto& part : version.pre) {
            // Rejects empty identifiers, as in "1.0.0-" or "1.0.0-a..b".
            if (part.empty()) return std::nullopt;
        }
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

template <class T>
int order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int comparePre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // A release ranks above any of its pre-releases.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool aNumeric = isNumber(a[i]), bNumeric = isNumber(b[i]);
        int result = 0;
        if (aNumeric && bNumeric) {
            // Compared as digit strings: the longer one is larger, else they compare character by
            // character. For example, "10" ranks above "9" because it is longer, with no
            // conversion that could overflow.
            result =
                a[i].size() != b[i].size() ? order(a[i].size(), b[i].size()) : order(a[i], b[i]);
        } else if (aNumeric != bNumeric) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
            result = aNumeric ? -1 : 1;
        } else {
            result = order(a[i], b[i]);
        }
        if (result != 0) return result;
    }
    // When all shared identifiers are equal, the longer list ranks higher: "alpha" < "alpha.1".
    return order(a.size(), b.size());
}

}  // namespace

std::optional<int> compareVersions(const std::string& left, const std::string& right) {
    const auto a = parse(left), b = parse(right);
    if (!a || !b) return std::nullopt;
    // The parts are compared as numbers, so "1.10.0" vs "1.9.0" gives 1 at minor.
    if (int r = order(a->major, b->major)) return r;
    if (int r = order(a->minor, b->minor)) return r;
    if (int r = order(a->patch, b->patch)) return r;
    return comparePre(a->pre, b->pre);
}

}  // namespace devcloud
