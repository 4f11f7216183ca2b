/*
 * Implements the owner-only file with POSIX calls. A read opens without following a link and
 * checks type, owner and mode on the open descriptor before reading. A write goes through a
 * temporary file created with mode 0600 beside the target, flushed and renamed over it. Small
 * helpers split paths, make missing folders, retry interrupted writes and format modes; failures
 * become text naming the path and the system's reason.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "native/os_error.h"
#include "services/store/owner_only_file.h"

namespace hw {
namespace {

std::string failure(const std::string& path) {
    return path + ": " + native::reason_text(native::last_os_error());
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // E.g. "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // E.g. "/a/b" gives "b"; a path without a slash is its own name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Missing folders are made for the owner alone; an existing folder is left as it is.
std::optional<std::string> makeFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return std::nullopt;
    // Recurses toward the root until a folder exists, then makes each missing level on the way
    // back, deepest last.
    const auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto error = makeFolder(folder.substr(0, slash))) return error;
    }
    // EEXIST is accepted: the folder may have appeared between stat and mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failure(folder);
    return std::nullopt;
}

std::optional<std::string> writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped, and EINTR
        // retries.
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return native::reason_text(native::last_os_error());
        }
        done += static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

std::string modeText(mode_t mode) {
    char text[8];
    // Permission and special bits only, four octal digits: e.g. 0100644 prints "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

OwnerOnlyRead read_owner_only(const std::string& path) {
    // O_NOFOLLOW makes a link at the name fail with ELOOP, and O_NONBLOCK keeps opening a FIFO
    // from waiting for a writer. The checks below run on this descriptor, so they apply to the
    // very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return OwnerOnlyMissing{};
        if (errno == ELOOP) return OwnerOnlyRefused{"it is a link"};
        return OwnerOnlyFailed{failure(path)};
    }
    struct stat info {};
    OwnerOnlyRead result = OwnerOnlyMissing{};
    if (::fstat(fd, &info) != 0) {
        result = OwnerOnlyFailed{failure(path)};
    } else if (!S_ISREG(info.st_mode)) {
        result = OwnerOnlyRefused{"it is not a regular file"};
    } else if (info.st_uid != ::geteuid()) {
        result = OwnerOnlyRefused{"it belongs to another user"};
    } else if ((info.st_mode & 077) != 0) {
        // Any group or other bit refuses it, e.g. mode 0640.
        result = OwnerOnlyRefused{"other users may read or change it (mode " +
                                  modeText(info.st_mode) + ")"};
    } else {
        std::string content;
        char buffer[4096];
        // Reads to end of file in 4096-byte pieces, retrying on EINTR.
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result = OwnerOnlyFailed{failure(path)};
                break;
            }
            if (got == 0) {
                result = std::move(content);
                break;
            }
            content.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> write_owner_only(const std::string& path, const std::string& content) {
    const std::string folder = folderOf(path);
    if (auto error = makeFolder(folder)) return error;
    // E.g. "/d/token" gives "/d/.token.part".
    const std::string temporary = folder + "/." + nameOf(path) + ".part";

    ::unlink(temporary.c_str());  // a leftover of an interrupted write
    // Created owner-only from the first moment; O_EXCL and O_NOFOLLOW never write through
    // anything planted under the temporary name.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure(temporary);
    auto error = writeAll(fd, content);
    // Flushed before the rename, so the name never points at content still unwritten.
    if (!error && ::fsync(fd) != 0) error = native::reason_text(native::last_os_error());
    if (::close(fd) != 0 && !error) error = native::reason_text(native::last_os_error());
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = native::reason_text(native::last_os_error());
    }
    // The temporary goes on any failure, so the next write starts fresh.
    if (error) {
        ::unlink(temporary.c_str());
        return temporary + ": " + *error;
    }
    // A failure to open or sync the folder is not reported; the write has already succeeded.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);  // the rename itself reaches the disk; some file systems refuse this
        ::close(folderFd);
    }
    return std::nullopt;
}

std::optional<std::string> remove_owner_only(const std::string& path) {
    // A missing file counts as removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    return failure(path);
}

}  // namespace hw
