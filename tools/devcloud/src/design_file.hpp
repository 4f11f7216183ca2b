#pragma once

#include <cstddef>
#include <string>

namespace devcloud {

// A small design file for the demo and for seeded items: a real DST stitch file (a
// square outline) for "DST"; for other formats a stand-in that starts with the format's
// usual signature. No machine is meant to sew these.
std::string makeDesignFile(const std::string& format, const std::string& name);

// Exactly `size` bytes of a fixed pattern, for tests that only care about length and content.
std::string makePatternBytes(size_t size);

}  // namespace devcloud
