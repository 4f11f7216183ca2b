#pragma once
// Unpacking a Linux update package: a .tar.gz whose entries are relative to the installed
// folder.

#include <filesystem>
#include <optional>
#include <string>

namespace hw::updater {

// Unpacks `package` into `folder`, which exists and is empty. Refuses, before writing it, every
// entry that could reach outside the folder (an absolute path, "..", a link leading out) or
// that is no file, folder or link (devices, pipes), and any entry that would replace one
// already written. None on success, else the failure text; the folder then holds whatever was
// written before the failure, for the caller to remove.
std::optional<std::string> unpackPackage(const std::filesystem::path& package,
                                         const std::filesystem::path& folder);

}  // namespace hw::updater
