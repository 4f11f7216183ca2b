#pragma once
// The name of the temporary file a write goes through before it is renamed over its target.

#include <string>

namespace hw::native {

// A hidden name of a fixed, short length (".hw-<16 hex digits>.part", 25 bytes), whatever the
// target's name, and a new one on every call: the writer creates it exclusively and takes
// another when a file already holds it, so it never meets a file it did not create.
std::string temporary_file_name();

// How often a writer tries another name before it gives up.
inline constexpr int kTemporaryNameAttempts = 64;

}  // namespace hw::native
