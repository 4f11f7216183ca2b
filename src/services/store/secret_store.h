#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hw {

// Where values that must never reach the settings file in clear text are kept: the operating
// system's credential store, or a store composed around it. Every operation completes later,
// on the main thread.
class SecretStore {
  public:
    struct ReadResult {
        std::optional<std::string> value;  // none: nothing stored under the key
        std::optional<std::string> error;  // the credential store's failure text
    };
    using ReadDone = std::function<void(ReadResult)>;
    using Done = std::function<void(std::optional<std::string> error)>;
    using LocateDone = std::function<void(std::string place)>;

    virtual ~SecretStore() = default;
    virtual void read(const std::string& key, ReadDone done) = 0;
    virtual void write(const std::string& key, const std::string& secret, Done done) = 0;
    // Removing a key that holds nothing succeeds.
    virtual void remove(const std::string& key, Done done) = 0;
    // Where the value under `key` is kept, or would be kept while there is none: a text for
    // the operator and support, never the value.
    virtual void locate(const std::string& key, LocateDone done) = 0;
};

}  // namespace hw
