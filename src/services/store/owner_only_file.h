#pragma once
// A small file that only the current user may read: the fallback place of the device token
// when the operating system's credential store cannot be used. POSIX and Windows each
// implement it with their own system's means.

#include <optional>
#include <string>
#include <variant>

namespace hw {

// What reading found.
struct OwnerOnlyMissing {};
struct OwnerOnlyRefused {
    std::string why;  // e.g. "it can be read by other users (mode 0644)"
};
struct OwnerOnlyFailed {
    std::string reason;  // the system's message with its code
};
using OwnerOnlyRead =
    std::variant<std::string, OwnerOnlyMissing, OwnerOnlyRefused, OwnerOnlyFailed>;

// Reads the whole file without following a link at its name. On POSIX a file that is not a
// regular file, belongs to another user or can be read or written by anyone else is refused
// unread: its content may have been seen or planted by others. On Windows the data folder
// lies in the user's own profile, whose permissions the file inherits, so nothing is refused.
OwnerOnlyRead read_owner_only(const std::string& path);

// Replaces the file whole with `content`: a temporary file beside it (".<name>.part") is
// created for the owner alone from its first moment (POSIX: O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600, whatever the umask), written, flushed to the disk and renamed over the target.
// Creates the folder (mode 0700) when it is missing. Returns the failure text, if any; the
// previous file then stays as it was.
std::optional<std::string> write_owner_only(const std::string& path, const std::string& content);

// Deletes the file; a file that is not there counts as deleted.
std::optional<std::string> remove_owner_only(const std::string& path);

}  // namespace hw
