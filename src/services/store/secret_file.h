#pragma once

#include <map>
#include <optional>
#include <string>

namespace hw {

// The fallback file's name in the data folder. The store service never opens it as a
// settings store.
inline constexpr char kSecretFileName[] = "secrets.json";

// The secrets kept in the owner-only fallback file: one JSON object from key to the secret's
// text, or to null for a key removed while the credential store could not be reached (the
// credential store may still hold an older value under it, which must not come back).
class SecretFile {
  public:
    using Entry = std::optional<std::string>;  // none: removed
    using Entries = std::map<std::string, Entry, std::less<>>;

    struct Loaded {
        Entries entries;
        // Why a file found there was not used: its entries count as none, and the next
        // write replaces it.
        std::optional<std::string> refused;
    };

    explicit SecretFile(std::string path) : path_(std::move(path)) {}

    Loaded load() const;
    // Writes the entries; with none left the file is deleted. Returns the failure text.
    std::optional<std::string> store(const Entries& entries) const;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace hw
