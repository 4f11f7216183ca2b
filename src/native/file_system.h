#pragma once
// The file operations behind the file commands and the label file, one function each; POSIX
// and Windows each implement them with their own system's semantics.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "native/os_error.h"

namespace hw::native {

// Replaces the file at `path` with `data`, whole: the bytes go to a hidden temporary file
// beside it (temporary_file_name(), created exclusively), are flushed to the disk and then
// renamed over the target, so a reader of the folder never finds a half-written file under
// the real name. On failure the temporary file is removed and an existing target is left as
// it was; no other file is ever removed. Creates no folder.
std::optional<OsError> write_file_replacing(const std::string& path,
                                            std::span<const std::uint8_t> data);

// Deletes the file at `path`. A path the system reports as not there (the file, a folder of
// the path, the drive or the network share) counts as deleted.
std::optional<OsError> remove_file(const std::string& path);

// Whether `path`, with links followed, names something that is not a folder / a folder.
// Any failure to find out answers false.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// Creates the file at `path`, or empties it when it exists, and writes `data` into it in place.
// A failure says whether creating or writing failed; bytes written before it stay.
struct LabelFileFailure {
    enum class Step { create, write } step;
    OsError error;
};
std::optional<LabelFileFailure> write_label_file(const std::string& path,
                                                 std::span<const std::uint8_t> data);

}  // namespace hw::native
