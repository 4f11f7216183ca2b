// Checking a package already open: the installer then reads the very bytes that were checked.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "services/updater/minisign.h"

namespace hw::updater {
namespace {

// Large reads keep a 100 MB package close to the speed of the hash itself.
constexpr std::size_t kReadBufferSize = 1 << 20;

}  // namespace

std::variant<Blake2b512Digest, std::string> hashOpenFile(int descriptor) {
    Blake2b512 hash;
    std::vector<char> buffer(kReadBufferSize);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::string("update signature: cannot read the downloaded file: ") +
                   std::generic_category().message(errno);
        }
        hash.update(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    return hash.finish();
}

std::optional<std::string> verifyMinisignOpenFile(int descriptor,
                                                  std::string_view signatureFileBase64,
                                                  std::string_view publicKeyFileBase64) {
    return verifyMinisignDigest(signatureFileBase64, publicKeyFileBase64,
                                [descriptor] { return hashOpenFile(descriptor); });
}

}  // namespace hw::updater
