#pragma once

// Checking a downloaded update against the minisign signature that came with it, before
// anything is installed. Only the prehashed form is accepted: an Ed25519 signature over the
// BLAKE2b-512 digest of the file, made by the key whose id the signature names, plus the
// global signature over (signature ‖ trusted comment).
//
// Inputs are the base64 text of a whole minisign file: the public-key file (comment line,
// key line) or the `.minisig` file (untrusted comment, signature line, trusted comment,
// global signature). Lines may end in LF or CRLF; the file may end with a line break or not.
// Line breaks inside the outer base64 text are ignored; nothing else is.
//
// Failure texts (the page shows them as "Check failed: <text>"):
//   update public key: empty
//   update public key: not valid base64
//   update public key: the first line is not an untrusted comment
//   update public key: missing the key line
//   update public key: unexpected text after the key line
//   update public key: key line is not valid base64
//   update public key: key line has the wrong length
//   update public key: not an Ed25519 key
//   update signature: empty
//   update signature: not valid base64
//   update signature: the first line is not an untrusted comment
//   update signature: missing the signature line
//   update signature: signature line is not valid base64
//   update signature: signature line has the wrong length
//   update signature: legacy (non-prehashed) signatures are refused
//   update signature: unknown signature algorithm
//   update signature: missing the trusted comment
//   update signature: missing the global signature
//   update signature: global signature is not valid base64
//   update signature: global signature has the wrong length
//   update signature: unexpected text after the global signature
//   update signature: key id <ID> does not match the public key's <ID>
//   update signature: does not match the downloaded file
//   update signature: trusted comment has been altered
//   update signature: cannot read the downloaded file: <system reason>
//   update signature: the cryptography library failed to start
// A key id <ID> is written as minisign writes it in its comment lines: the 8 bytes read as a
// little-endian number, in upper-case hex without leading zeros (1 to 16 digits).

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace hw::updater {

using Blake2b512Digest = std::array<unsigned char, 64>;

// Streaming BLAKE2b-512 (libsodium's generic hash, no key).
class Blake2b512 {
  public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(Blake2b512&&) noexcept;
    Blake2b512& operator=(Blake2b512&&) noexcept;

    void update(const void* data, std::size_t size);
    // Ends this hash; update and finish may not be called again afterwards.
    Blake2b512Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 32> key;
};

struct MinisignSignature {
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 64> signature;
    std::string trustedComment;  // the text after "trusted comment: ", no line break
    std::array<unsigned char, 64> globalSignature;
};

std::variant<MinisignPublicKey, std::string> parseMinisignPublicKey(
    std::string_view publicKeyFileBase64);

// Refuses the legacy (non-prehashed) algorithm already here.
std::variant<MinisignSignature, std::string> parseMinisignSignature(
    std::string_view signatureFileBase64);

// std::nullopt when the signature is good; else the failure text the operator sees.
std::optional<std::string> verifyMinisign(const MinisignPublicKey& publicKey,
                                          const MinisignSignature& signature,
                                          const Blake2b512Digest& fileDigest);

std::variant<Blake2b512Digest, std::string> hashFile(const std::filesystem::path& file);

// Both texts parsed before `digest` reads anything, then the signature verified: the first
// failure met is the one told. std::nullopt when the bytes digested may be installed.
std::optional<std::string> verifyMinisignDigest(
    std::string_view signatureFileBase64, std::string_view publicKeyFileBase64,
    const std::function<std::variant<Blake2b512Digest, std::string>()>& digest);

#ifndef _WIN32
// The whole content of an open file, read from its start whatever its position.
std::variant<Blake2b512Digest, std::string> hashOpenFile(int descriptor);

// As verifyMinisignFile, on a file already open: the installer then unpacks from the same
// descriptor, so the bytes checked are the bytes installed even if the file's name is made to
// point elsewhere meanwhile.
std::optional<std::string> verifyMinisignOpenFile(int descriptor,
                                                  std::string_view signatureFileBase64,
                                                  std::string_view publicKeyFileBase64);
#endif

// The whole check: both texts parsed before the file is read, then the file hashed and the
// signature verified. std::nullopt when the file may be installed.
std::optional<std::string> verifyMinisignFile(const std::filesystem::path& file,
                                              std::string_view signatureFileBase64,
                                              std::string_view publicKeyFileBase64);

}  // namespace hw::updater
