/*
 * Parses minisign public-key and signature files, each given as base64 text, and checks a
 * BLAKE2b-512 file digest against them. fileLines decodes the outer base64, splits the result into
 * lines and requires an untrusted comment first. decodeLine then decodes one inner line of a fixed
 * byte length, and the two parse functions copy those bytes into fixed-size arrays.
 * verifyMinisignDigest parses both texts before it asks its callback for a digest, then
 * verifyMinisign checks the key id, the Ed25519 signature over the digest and the global signature
 * over signature plus trusted comment. The hasher and the verifier share the once-only library
 * start in sodiumReady.
 */
#include "services/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace hw::updater {
namespace {

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kEd25519 = "Ed";  // public keys; also the legacy signature form
constexpr std::string_view kPrehashed = "ED";

constexpr std::size_t kAlgorithmSize = 2;
// The decoded key line is 2 algorithm bytes, then an 8-byte key id, then a 32-byte key: 42 bytes
// in all.
constexpr std::size_t kKeyLineSize = kAlgorithmSize + 8 + 32;
// The decoded signature line is 2 + 8 + 64 = 74 bytes: algorithm, key id, then the signature.
constexpr std::size_t kSignatureLineSize = kAlgorithmSize + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;

// Large reads keep a 100 MB package close to the speed of the hash itself.
constexpr std::size_t kReadBufferSize = 1 << 20;

constexpr std::string_view kKeyPrefix = "update public key: ";
constexpr std::string_view kSignaturePrefix = "update signature: ";

std::string failureText(std::string_view prefix, std::string_view what) {
    return std::string(prefix).append(what);
}
std::string keyFailure(std::string_view what) { return failureText(kKeyPrefix, what); }
std::string signatureFailure(std::string_view what) { return failureText(kSignaturePrefix, what); }

// sodium_init picks the fastest BLAKE2b code for this processor; without it the reference
// code runs. It is safe to call from several threads.
bool sodiumReady() {
    // The static is set on the first call only, so a failed start stays false for the whole
    // process; sodium_init returns 1 when already started, which also counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Standard base64 with its padding, nothing but `ignore` skipped.
std::optional<std::string> decodeBase64(std::string_view text, const char* ignore) {
    // Each 4 base64 characters give at most 3 bytes, and the extra 3 cover a short last group. For
    // example, 56 characters give room for 45 bytes, and the string is trimmed to the real length
    // afterwards.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), ignore, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a minisign file, without their LF or CRLF; a last line break is optional.
std::vector<std::string_view> splitLines(std::string_view text) {
    // Only one final LF is dropped, so "a\n\n" still yields the lines "a" and "". The vector
    // always holds at least one line, even for "\n", which yields a single empty line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Trace of "x\r\ny\n": the final LF is dropped, then "x\r" is cut at the LF and trimmed to
        // "x", and "y" ends the loop at npos.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// The lines of the minisign file whose base64 text is `fileBase64`, or the failure text.
std::variant<std::vector<std::string_view>, std::string> fileLines(std::string_view fileBase64,
                                                                   std::string& storage,
                                                                   std::string_view prefix) {
    const auto failure = [&](std::string_view what) { return failureText(prefix, what); };
    // Empty text is refused before decoding; text that decodes to nothing, such as bare line
    // breaks, gets the same "empty" text further on.
    if (fileBase64.empty()) return failure("empty");
    // Line breaks are tolerated so that wrapped base64 (as the `base64` tool writes it) works.
    auto decoded = decodeBase64(fileBase64, "\r\n");
    if (!decoded) return failure("not valid base64");
    if (decoded->empty()) return failure("empty");
    // The returned views point into `storage`, so the caller must keep that string alive while it
    // reads the lines; this is why each parse function holds its own `file`.
    storage = std::move(*decoded);
    auto lines = splitLines(storage);
    if (!lines.front().starts_with(kUntrustedCommentPrefix)) {
        return failure("the first line is not an untrusted comment");
    }
    return lines;
}

// Line `index`, base64 of exactly `size` bytes, into `bytes`; else the failure text, which
// names the line by `name`.
std::optional<std::string> decodeLine(const std::vector<std::string_view>& lines, std::size_t index,
                                      std::size_t size, std::string_view prefix,
                                      const std::string& name, std::string& bytes) {
    // An empty line counts as missing, since it could never decode to the required length.
    if (lines.size() <= index || lines[index].empty()) {
        return failureText(prefix, "missing the " + name);
    }
    // No characters are skipped here: an inner line must be base64 alone, with no spaces or
    // breaks.
    auto decoded = decodeBase64(lines[index], nullptr);
    if (!decoded) return failureText(prefix, name + " is not valid base64");
    if (decoded->size() != size) return failureText(prefix, name + " has the wrong length");
    bytes = std::move(*decoded);
    return std::nullopt;
}

template <std::size_t N>
void copyBytes(std::string_view from, std::array<unsigned char, N>& to) {
    // This reads exactly N bytes from `from`. The callers pass slices of lines whose length
    // decodeLine has already checked: for a key, substr(2) leaves 40 bytes, 8 for the id and then
    // 32 for the key.
    std::copy_n(from.begin(), N, to.begin());
}

// As minisign writes an id in its comment lines, so that the publisher finds it in the key
// file: the bytes as a little-endian number in hex, without leading zeros.
std::string keyIdText(const std::array<unsigned char, 8>& keyId) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Walking the bytes from last to first prints them as a little-endian number. For example,
    // bytes 01 02 followed by six zero bytes print as 0000000000000201.
    for (auto byte = keyId.rbegin(); byte != keyId.rend(); ++byte) {
        text += kDigits[*byte >> 4];
        text += kDigits[*byte & 0x0F];
    }
    // The text is always 16 digits long. Leading zeros are cut, so "0000000000000201" becomes
    // "201". For an all-zero id, npos is capped at 15, which leaves "0".
    return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

}  // namespace

// The libsodium state is kept here so that the header does not need to include sodium.h.
struct Blake2b512::State {
    crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    // Called only for its side effect: it starts the library so that the fast hash code is chosen.
    sodiumReady();
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b512::~Blake2b512() = default;
Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;

void Blake2b512::update(const void* data, std::size_t size) {
    crypto_generichash_update(&state_->hash, static_cast<const unsigned char*>(data), size);
}

Blake2b512Digest Blake2b512::finish() {
    Blake2b512Digest digest{};
    static_assert(std::tuple_size_v<Blake2b512Digest> == crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    return digest;
}

std::variant<MinisignPublicKey, std::string> parseMinisignPublicKey(
    std::string_view publicKeyFileBase64) {
    std::string file;
    auto parsed = fileLines(publicKeyFileBase64, file, kKeyPrefix);
    if (auto* failure = std::get_if<std::string>(&parsed)) return std::move(*failure);
    const auto& lines = std::get<0>(parsed);
    std::string keyLine;
    if (auto failure = decodeLine(lines, 1, kKeyLineSize, kKeyPrefix, "key line", keyLine)) {
        return std::move(*failure);
    }
    // The key file must be exactly two lines; a final line break is still accepted because
    // splitLines drops it.
    if (lines.size() > 2) return keyFailure("unexpected text after the key line");
    const std::string_view bytes = keyLine;
    if (bytes.substr(0, kAlgorithmSize) != kEd25519) return keyFailure("not an Ed25519 key");

    MinisignPublicKey key{};
    copyBytes(bytes.substr(kAlgorithmSize), key.keyId);
    copyBytes(bytes.substr(kAlgorithmSize + key.keyId.size()), key.key);
    return key;
}

std::variant<MinisignSignature, std::string> parseMinisignSignature(
    std::string_view signatureFileBase64) {
    std::string file;
    auto parsed = fileLines(signatureFileBase64, file, kSignaturePrefix);
    if (auto* failure = std::get_if<std::string>(&parsed)) return std::move(*failure);
    const auto& lines = std::get<0>(parsed);
    std::string signatureLine;
    if (auto failure = decodeLine(lines, 1, kSignatureLineSize, kSignaturePrefix, "signature line",
                                  signatureLine)) {
        return std::move(*failure);
    }
    const std::string_view bytes = signatureLine;
    const auto algorithm = bytes.substr(0, kAlgorithmSize);
    // The legacy form is told apart from an unknown algorithm so that the operator sees why it was
    // refused.
    if (algorithm == kEd25519) {
        return signatureFailure("legacy (non-prehashed) signatures are refused");
    }
    if (algorithm != kPrehashed) return signatureFailure("unknown signature algorithm");

    // The trusted comment is checked before the global line, so a file cut after the signature
    // line reports a missing trusted comment.
    if (lines.size() < 3 || !lines[2].starts_with(kTrustedCommentPrefix)) {
        return signatureFailure("missing the trusted comment");
    }
    std::string globalLine;
    if (auto failure = decodeLine(lines, 3, kGlobalSignatureSize, kSignaturePrefix,
                                  "global signature", globalLine)) {
        return std::move(*failure);
    }
    if (lines.size() > 4) return signatureFailure("unexpected text after the global signature");

    MinisignSignature signature{};
    copyBytes(bytes.substr(kAlgorithmSize), signature.keyId);
    copyBytes(bytes.substr(kAlgorithmSize + signature.keyId.size()), signature.signature);
    // The view into `file` is copied into the std::string member, so the result outlives `file`.
    signature.trustedComment = lines[2].substr(kTrustedCommentPrefix.size());
    copyBytes(globalLine, signature.globalSignature);
    return signature;
}

std::optional<std::string> verifyMinisign(const MinisignPublicKey& publicKey,
                                          const MinisignSignature& signature,
                                          const Blake2b512Digest& fileDigest) {
    if (!sodiumReady()) return signatureFailure("the cryptography library failed to start");
    // The ids are compared first, so a file signed by another key names both ids instead of
    // reporting only a failed signature.
    if (signature.keyId != publicKey.keyId) {
        return signatureFailure("key id " + keyIdText(signature.keyId) +
                                " does not match the public key's " + keyIdText(publicKey.keyId));
    }
    // In the prehashed form the signed message is the 64-byte digest, not the file's bytes.
    if (crypto_sign_verify_detached(signature.signature.data(), fileDigest.data(),
                                    fileDigest.size(), publicKey.key.data()) != 0) {
        return signatureFailure("does not match the downloaded file");
    }
    // The global signature binds the trusted comment to this very signature.
    std::vector<unsigned char> signedComment(signature.signature.begin(),
                                             signature.signature.end());
    // The message is the 64 signature bytes followed directly by the comment text, with no
    // separator.
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                         signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(),
                                    signedComment.size(), publicKey.key.data()) != 0) {
        return signatureFailure("trusted comment has been altered");
    }
    return std::nullopt;
}

std::variant<Blake2b512Digest, std::string> hashFile(const std::filesystem::path& file) {
    const auto unreadable = [] {
        // errno is captured before the string building below can change it.
        const int reason = errno;
        return signatureFailure("cannot read the downloaded file: " +
                                (reason != 0 ? std::generic_category().message(reason)
                                             : std::string("unknown reason")));
    };
    // errno is cleared first so that a failure which sets no errno reports "unknown reason"
    // instead of an old value.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return unreadable();
    Blake2b512 hash;
    std::vector<char> buffer(kReadBufferSize);
    // The last read is usually short and sets eof and fail, but gcount still counts its bytes, so
    // they are hashed before the loop ends. An empty file hashes zero bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Ending at eof is normal; only badbit marks a read error.
    if (in.bad()) return unreadable();
    return hash.finish();
}

std::optional<std::string> verifyMinisignDigest(
    std::string_view signatureFileBase64, std::string_view publicKeyFileBase64,
    const std::function<std::variant<Blake2b512Digest, std::string>()>& digest) {
    auto publicKey = parseMinisignPublicKey(publicKeyFileBase64);
    if (auto* failure = std::get_if<std::string>(&publicKey)) return std::move(*failure);
    auto signature = parseMinisignSignature(signatureFileBase64);
    if (auto* failure = std::get_if<std::string>(&signature)) return std::move(*failure);
    // The digest is asked for only after both texts have parsed, so a malformed text never leads
    // to reading the file.
    auto taken = digest();
    if (auto* failure = std::get_if<std::string>(&taken)) return std::move(*failure);
    return verifyMinisign(std::get<MinisignPublicKey>(publicKey),
                          std::get<MinisignSignature>(signature),
                          std::get<Blake2b512Digest>(taken));
}

std::optional<std::string> verifyMinisignFile(const std::filesystem::path& file,
                                              std::string_view signatureFileBase64,
                                              std::string_view publicKeyFileBase64) {
    // The lambda runs only inside verifyMinisignDigest, before it returns, so the captured
    // reference to `file` stays valid.
    return verifyMinisignDigest(signatureFileBase64, publicKeyFileBase64,
                                [&file] { return hashFile(file); });
}

}  // namespace hw::updater
