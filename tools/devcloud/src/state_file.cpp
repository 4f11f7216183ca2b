/*
 * Saves and loads the cloud's records as one JSON document. load treats a missing file as no saved
 * state and throws on anything else it cannot use. store writes the whole text to "FILE.partial",
 * syncs it to disk, and renames it over FILE; on each failure it deletes the partial file and
 * returns the error text instead of throwing.
 */
#include "state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devcloud {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::optional<json> StateFile::load() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        // Only a missing file counts as "no state yet"; any other open failure is an error.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(systemError("cannot open " + path_.string()));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A parse error yields a discarded value, which is not an object, so invalid JSON and
    // non-object JSON both throw the same message.
    json document = json::parse(text.str(), nullptr, false);
    if (!document.is_object()) throw std::runtime_error(path_.string() + " is not a JSON object");
    return document;
}

std::optional<std::string> StateFile::store(const json& document) const {
    const std::string text = document.dump();
    const std::filesystem::path partial = path_.string() + ".partial";
    // The records hold device tokens: the file is the owner's alone.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return systemError("cannot write " + partial.string());
    size_t written = 0;
    // write may write fewer bytes than asked, so the loop continues from the last offset. An
    // interrupted call is retried.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string error = systemError("cannot write " + partial.string());
            ::close(fd);
            ::unlink(partial.c_str());
            return error;
        }
        written += static_cast<size_t>(n);
    }
    // The data is synced before the rename, so the name never points at contents that have not
    // reached the disk. Both results are taken before either is checked, so the descriptor is
    // always closed.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        const std::string error = systemError("cannot write " + partial.string());
        ::unlink(partial.c_str());
        return error;
    }
    // The partial file sits beside FILE, so both are on one filesystem and the rename swaps the
    // old contents for the new in one step.
    if (::rename(partial.c_str(), path_.c_str()) != 0) {
        const std::string error = systemError("cannot replace " + path_.string());
        ::unlink(partial.c_str());
        return error;
    }
    return std::nullopt;
}

}  // namespace devcloud
