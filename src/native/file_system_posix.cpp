#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "native/file_system.h"
#include "native/temporary_name.h"

namespace hw::native {
namespace {

struct PathParts {
    std::string folder;  // with its trailing '/', or empty for the current folder
    std::string name;
};

PathParts split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::optional<OsError> write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

// Writing through a link writes its target, so the new file goes beside the target and the
// link stays a link. A link that leads nowhere is replaced like a file.
std::string write_location(const std::string& path) {
    struct stat link_info {};
    if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

void sync_folder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // some file systems refuse this for folders; the rename stands either way
    ::close(fd);
}

// Creates a temporary file in `folder` under a name no file held; its path goes to `temporary`.
int create_temporary(const std::string& folder, std::string& temporary) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = folder + temporary_file_name();
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is still EEXIST
}

// Writes a new temporary file completely; removes it again when anything fails. Only the
// file this write created is ever removed.
std::optional<OsError> write_temporary(const std::string& folder, const std::string& target,
                                       std::span<const std::uint8_t> data, std::string& temporary) {
    const int fd = create_temporary(folder, temporary);
    if (fd < 0) return last_os_error();

    struct stat old_target {};
    if (::stat(target.c_str(), &old_target) == 0 && S_ISREG(old_target.st_mode)) {
        ::fchmod(fd, old_target.st_mode & 07777);  // keep the replaced file's permissions
    }
    auto failure = write_all(fd, data);
    if (!failure && ::fsync(fd) != 0) failure = last_os_error();
    if (::close(fd) != 0 && !failure) failure = last_os_error();
    if (failure) ::unlink(temporary.c_str());
    return failure;
}

}  // namespace

std::optional<OsError> write_file_replacing(const std::string& path,
                                            std::span<const std::uint8_t> data) {
    const PathParts parts = split(path);
    if (parts.name.empty() || parts.name == "." || parts.name == "..") {
        // No file name: the path names a folder or nothing. Let the system say why it cannot
        // be written, as it would for writing there in place.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return last_os_error();
        ::close(fd);
        return os_error(EISDIR);
    }
    // A target this process may not write is refused, as writing it in place would be,
    // although the folder would allow replacing it.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return last_os_error();
    }

    const std::string target = write_location(path);
    const PathParts target_parts = split(target);
    std::string temporary;
    if (auto failure = write_temporary(target_parts.folder, target, data, temporary)) {
        return failure;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const OsError failure = last_os_error();
        ::unlink(temporary.c_str());
        return failure;
    }
    sync_folder(target_parts.folder);
    return std::nullopt;
}

std::optional<OsError> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return last_os_error();
}

bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<LabelFileFailure> write_label_file(const std::string& path,
                                                 std::span<const std::uint8_t> data) {
    // The temporary folder is shared with other users here: never follow a link planted
    // under the label file's predictable name.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return LabelFileFailure{LabelFileFailure::Step::create, last_os_error()};
    auto failure = write_all(fd, data);
    ::close(fd);
    if (failure) return LabelFileFailure{LabelFileFailure::Step::write, *failure};
    return std::nullopt;
}

}  // namespace hw::native
