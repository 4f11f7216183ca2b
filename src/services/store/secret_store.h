#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hw {

// The operating system's credential store, for values that must never reach a file in clear
// text. Every operation completes later, on the main thread.
class SecretStore {
  public:
    struct ReadResult {
        std::optional<std::string> value;  // none: nothing stored under the key
        std::optional<std::string> error;  // the credential store's failure text
    };
    using ReadDone = std::function<void(ReadResult)>;
    using Done = std::function<void(std::optional<std::string> error)>;

    virtual ~SecretStore() = default;
    virtual void read(const std::string& key, ReadDone done) = 0;
    virtual void write(const std::string& key, const std::string& secret, Done done) = 0;
    // Removing a key that holds nothing succeeds.
    virtual void remove(const std::string& key, Done done) = 0;
};

}  // namespace hw
