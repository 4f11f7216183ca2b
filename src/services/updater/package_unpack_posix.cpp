/*
 * Unpacks a .tar.gz into an empty folder with libarchive, reading from the package's descriptor
 * and writing through a disk writer. Each header first passes place, which applies the entry rules
 * and rewrites the name, any hard link target and the permissions under the folder. An
 * UnpackBudget shared with copyData then charges a fixed cost per entry plus its content, and the
 * first refusal or error ends the loop with its text.
 */
#include "services/updater/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <variant>

#include "services/updater/package_entry_rules.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;

std::string errorOf(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown error";
}

// Owns a libarchive handle and frees it with the matching release function when the scope ends,
// including on every early return below.
class ArchiveHandle {
  public:
    ArchiveHandle(archive* handle, int (*release)(archive*)) : handle_(handle), release_(release) {}
    ~ArchiveHandle() { release_(handle_); }
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    archive* get() const { return handle_; }

  private:
    archive* handle_;
    int (*release_)(archive*);
};

// Extraction settings that refuse on their own what the entry rules refuse first: the rules
// give the clearer text, these guard the paths on disk (no writing through a link).
constexpr int kDiskOptions = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                             ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                             ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// Skip marks an entry naming the unpack folder itself, which needs no writing.
enum class Placement { write, skip };

// Checks the entry and points it into `folder`: its path, a hard link's target and its
// permissions (no set-id bits; folders stay open to their owner, so they can be removed).
std::variant<Placement, std::string> place(archive_entry* entry, const fs::path& folder) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) return std::string("package entry without a readable name");
    const auto refused = [&](const std::string& reason) {
        return "package entry " + std::string(name) + ": " + reason;
    };

    const auto inside = entryPathInside(name);
    if (const auto* refusal = std::get_if<EntryRefusal>(&inside)) return refused(refusal->reason);
    const auto& path = std::get<std::string>(inside);
    const auto type = archive_entry_filetype(entry);

    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
        const auto linked = entryPathInside(hardlink);
        const auto* linkedPath = std::get_if<std::string>(&linked);
        if (linkedPath == nullptr || linkedPath->empty()) {
            return refused("hard link leaves the folder (" + std::string(hardlink) + ")");
        }
        // The entry's own path is made absolute below, so its hard link target is made absolute
        // under the same folder; an empty target would link to the folder itself and is refused.
        archive_entry_set_hardlink(entry, (folder / *linkedPath).c_str());
    } else if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        // The link's own path, as the rules give it, decides how far its target may climb.
        if (target == nullptr || !symlinkStaysInside(path, target)) {
            return refused("link leaves the folder (" + std::string(target ? target : "") + ")");
        }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return refused("not a file, folder or link");
    }

    if (path.empty()) {
        // An entry such as "./" names the folder, which already exists, so a folder entry there is
        // dropped and anything else is refused.
        if (type == AE_IFDIR && hardlink == nullptr) return Placement::skip;
        return refused("not a folder");
    }
    archive_entry_set_pathname(entry, (folder / path).c_str());
    // Keeps only the read, write and execute bits, so 04755 becomes 0755; a folder given 0500
    // becomes 0700.
    auto permissions = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) permissions |= 0700;
    archive_entry_set_perm(entry, permissions);
    return Placement::write;
}

// The bytes unpacked so far against the limit; an entry's content counts up to its furthest
// byte, so that holes in a sparse entry count as written.
class UnpackBudget {
  public:
    explicit UnpackBudget(std::uint64_t packageBytes)
        : packageBytes_(packageBytes), limit_(unpackLimitFor(packageBytes)) {}

    // Refuses on the call that takes the total past the limit; reaching the limit exactly is
    // allowed.
    std::optional<std::string> take(std::uint64_t bytes) {
        used_ += bytes;
        if (used_ <= limit_) return std::nullopt;
        return "package unpacks to more than " + std::to_string(limit_) +
               " bytes, the most allowed for a package of " + std::to_string(packageBytes_) +
               " bytes";
    }

  private:
    std::uint64_t packageBytes_;
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

std::optional<std::string> copyData(archive* in, archive* out, UnpackBudget& budget) {
    std::uint64_t counted = 0;  // this entry's content counted so far
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(in, &block, &size, &offset);
        if (read == ARCHIVE_EOF) return std::nullopt;
        if (read < ARCHIVE_OK) return "package: " + errorOf(in);
        // Blocks may come with gaps or out of order, so only the part past the furthest byte
        // counted is charged: a 50-byte block at offset 100, after 200 bytes were counted, charges
        // nothing.
        const auto end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        if (end > counted) {
            // The budget is checked before the block is written, so a block that passes the limit
            // never reaches the disk.
            if (auto refusal = budget.take(end - counted)) return refusal;
            counted = end;
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) {
            return "unpack: " + errorOf(out);
        }
    }
}

}  // namespace

std::uint64_t unpackLimitFor(std::uint64_t packageBytes) {
    // Compares before multiplying, so the product cannot overflow: a 10 MiB package may unpack to
    // 200 MiB, while any package from about 205 MiB up gets the 4 GiB cap.
    if (packageBytes >= kUnpackCap / kUnpackFactor) return kUnpackCap;
    return packageBytes * kUnpackFactor;
}

std::optional<std::string> unpackPackage(int descriptor, const fs::path& folder) {
    struct stat info {};
    // The descriptor may have been read before, so it is rewound; its size sets the budget.
    if (::fstat(descriptor, &info) != 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
        return "package: " + std::generic_category().message(errno);
    }
    UnpackBudget budget(static_cast<std::uint64_t>(info.st_size));
    const ArchiveHandle reader(archive_read_new(), archive_read_free);
    archive* in = reader.get();
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
    if (archive_read_open_fd(in, descriptor, 64 * 1024) != ARCHIVE_OK) {
        return "package: " + errorOf(in);
    }
    const ArchiveHandle writer(archive_write_disk_new(), archive_write_free);
    archive* out = writer.get();
    archive_write_disk_set_options(out, kDiskOptions);

    for (;;) {
        archive_entry* entry = nullptr;
        const int read = archive_read_next_header(in, &entry);
        if (read == ARCHIVE_EOF) break;
        // Warnings are let through; only failures end the unpacking.
        if (read < ARCHIVE_WARN) return "package: " + errorOf(in);

        const auto placement = place(entry, folder);
        if (const auto* refusal = std::get_if<std::string>(&placement)) return *refusal;
        if (std::get<Placement>(placement) == Placement::skip) continue;
        // Only written entries are charged, each 512 bytes before its content, so a flood of empty
        // files still meets the limit.
        if (auto refusal = budget.take(kUnpackEntryBytes)) return refusal;

        if (archive_write_header(out, entry) < ARCHIVE_WARN) return "unpack: " + errorOf(out);
        // The header, content and finish steps must come in this order for each entry.
        if (auto failure = copyData(in, out, budget)) return failure;
        if (archive_write_finish_entry(out) < ARCHIVE_WARN) return "unpack: " + errorOf(out);
    }
    // Folder permissions and times are set last, once everything inside them is written.
    if (archive_write_close(out) < ARCHIVE_WARN) return "unpack: " + errorOf(out);
    return std::nullopt;
}

}  // namespace hw::updater
