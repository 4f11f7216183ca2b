#pragma once
// Test packages made with libarchive, and snapshots of folders to compare before and after.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hw::updater::testing {

struct PackageEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo, device };
    std::string name;  // exactly as it goes into the archive
    Kind kind = Kind::file;
    std::string data;  // a file's content or a link's target
    unsigned mode = 0644;
};

PackageEntry fileEntry(std::string name, std::string content, unsigned mode = 0644);
PackageEntry folderEntry(std::string name);
PackageEntry symlinkEntry(std::string name, std::string target);
PackageEntry hardlinkEntry(std::string name, std::string target);
PackageEntry fifoEntry(std::string name);
PackageEntry deviceEntry(std::string name);

// A .tar.gz (pax) holding the entries in order.
void writePackage(const std::filesystem::path& package, const std::vector<PackageEntry>& entries);

// What a well-formed package of the program holds, as `tar -C <installed> -czf pkg .` makes it:
// the folder itself, the program, the marker, a data folder with a file and a link to it.
std::vector<PackageEntry> programEntries(const std::string& version);

// Every entry under `folder`, by relative path: "file <mode> <content>", "folder <mode>" or
// "link <target>". Equal snapshots mean the folder holds exactly the same.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// The snapshot an installed folder has after unpacking `entries` made by `programEntries`.
std::map<std::string, std::string> installedSnapshot(const std::string& version);

}  // namespace hw::updater::testing
