#pragma once
// Unpacking a Linux update package: a .tar.gz whose entries are relative to the installed
// folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hw::updater {

// What a package may unpack to: a multiple of its own size, and never more than a fixed cap, so
// that a small archive of zeros cannot fill the disk. Every entry counts a tar header's 512
// bytes besides its content, so that countless empty entries are bounded too.
inline constexpr std::uint64_t kUnpackFactor = 20;
inline constexpr std::uint64_t kUnpackCap = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kUnpackEntryBytes = 512;
std::uint64_t unpackLimitFor(std::uint64_t packageBytes);

// Unpacks the package open at `descriptor` (read from its start) into `folder`, which exists
// and is empty. Refuses, before writing it, every entry that could reach outside the folder
// (an absolute path, "..", a link leading out) or that is no file, folder or link (devices,
// pipes), and any entry that would replace one already written; stops as soon as the content
// would pass `unpackLimitFor` the package's size. None on success, else the failure text; the
// folder then holds whatever was written before the failure, for the caller to remove.
std::optional<std::string> unpackPackage(int descriptor, const std::filesystem::path& folder);

}  // namespace hw::updater
