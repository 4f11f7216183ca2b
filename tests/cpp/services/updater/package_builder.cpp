/*
 * Builds gzip-compressed pax tar packages from PackageEntry lists and turns folders into text
 * snapshots, so tests can unpack a package and compare the result with what they expect. The entry
 * helpers fill in each kind's default mode. writePackage writes the entries to the archive in the
 * order given. programEntries and installedSnapshot describe the same program for a given version:
 * the first as archive entries, the second as the snapshot the unpacked folder should produce.
 * snapshot walks a folder and records each entry as one string, keyed by its relative path.
 */
#include "package_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hw::updater::testing {
namespace {

namespace fs = std::filesystem;

// Any negative libarchive status becomes an exception carrying the handle's error text, and that
// includes warnings. ARCHIVE_OK and positive codes pass.
void check(int result, archive* handle) {
    if (result < ARCHIVE_OK) throw std::runtime_error(archive_error_string(handle));
}

// Masks off the file-type bits and keeps the permission and special bits, so an st_mode of 0100755
// becomes "755".
std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << (mode & 07777);
    return text.str();
}

}  // namespace

PackageEntry fileEntry(std::string name, std::string content, unsigned mode) {
    return {std::move(name), PackageEntry::Kind::file, std::move(content), mode};
}
PackageEntry folderEntry(std::string name) {
    return {std::move(name), PackageEntry::Kind::folder, {}, 0755};
}
// The target goes into data, not the link's content. A link's own mode is always 0777.
PackageEntry symlinkEntry(std::string name, std::string target) {
    return {std::move(name), PackageEntry::Kind::symlink, std::move(target), 0777};
}
// The target is the archive name of an entry that was written earlier, and the link shares that
// entry's content.
PackageEntry hardlinkEntry(std::string name, std::string target) {
    return {std::move(name), PackageEntry::Kind::hardlink, std::move(target), 0644};
}
PackageEntry fifoEntry(std::string name) {
    return {std::move(name), PackageEntry::Kind::fifo, {}, 0644};
}
PackageEntry deviceEntry(std::string name) {
    return {std::move(name), PackageEntry::Kind::device, {}, 0666};
}

void writePackage(const fs::path& package, const std::vector<PackageEntry>& entries) {
    archive* out = archive_write_new();
    // Pax restricted writes plain ustar headers and adds pax extended headers only when a field
    // does not fit. The format and filter must be set before the archive is opened.
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    check(archive_write_open_filename(out, package.c_str()), out);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        // Sets only the permission bits. The switch below sets the file type separately.
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (item.kind) {
            case PackageEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Only regular files declare a size, and exactly that many bytes must follow the
                // header.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
            case PackageEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case PackageEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.data.c_str());
                break;
            case PackageEntry::Kind::hardlink:
                // A hardlink is typed as regular but has no size set, so its header carries no
                // data and names the target instead.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.data.c_str());
                break;
            case PackageEntry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
            case PackageEntry::Kind::device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        // The header must go out before any data for the same entry.
        check(archive_write_header(out, entry), out);
        // An empty file declares size 0 and writes no data.
        if (item.kind == PackageEntry::Kind::file && !item.data.empty()) {
            if (archive_write_data(out, item.data.data(), item.data.size()) < 0) {
                throw std::runtime_error(archive_error_string(out));
            }
        }
        archive_entry_free(entry);
    }
    // Closing flushes the tar trailer and the gzip stream, so write errors can still show up here.
    // It is checked before the handle is freed.
    check(archive_write_close(out), out);
    archive_write_free(out);
}

// Names start with "./", and "./" is the root folder itself, just as tar produces from ".". With
// version "1.3.1", install.json holds {"version":"1.3.1"} and a newline.
std::vector<PackageEntry> programEntries(const std::string& version) {
    return {folderEntry("./"),
            fileEntry("./hoopwright-voru", "#!/bin/sh\necho " + version + "\n", 0755),
            fileEntry("./install.json", R"({"version":")" + version +
                                            R"("})"
                                            "\n"),
            folderEntry("./share/"),
            fileEntry("./share/notes.txt", "release " + version + "\n"),
            symlinkEntry("./share/latest.txt", "notes.txt")};
}

// Mirrors programEntries after unpacking. Keys drop the "./" and any trailing slash, and the root
// has no key because snapshot never lists the folder itself. Files without an explicit mode appear
// as 644, and the link shows its target, not the file's content.
std::map<std::string, std::string> installedSnapshot(const std::string& version) {
    return {{"hoopwright-voru", "file 755 #!/bin/sh\necho " + version + "\n"},
            {"install.json",
             "file 644 "
             R"({"version":")" +
                 version +
                 R"("})"
                 "\n"},
            {"share", "folder 755"},
            {"share/notes.txt", "file 644 release " + version + "\n"},
            {"share/latest.txt", "link notes.txt"}};
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // For example, <folder>/share/notes.txt becomes the key "share/notes.txt".
        const auto name = entry.path().lexically_relative(folder).string();
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // Symlinks are tested first because is_directory follows links, so a link to a folder
        // would otherwise be recorded as a folder.
        if (entry.is_symlink()) {
            found[name] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            found[name] = "folder " + octal(info.st_mode);
        } else {
            // Anything that is neither a link nor a folder is recorded as a file, with its bytes
            // read unchanged in binary mode.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            found[name] = "file " + octal(info.st_mode) + " " + content.str();
        }
    }
    return found;
}

}  // namespace hw::updater::testing
