#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hw {

// Asks whether the operating system's credential store can be used now without asking the
// user anything. Completes later, on the main thread.
class CredentialStoreCheck {
  public:
    // none: usable; else why it is not, in the store's own words where it gave any.
    using Done = std::function<void(std::optional<std::string> unusable)>;

    // Whether the store holds a value under `key`, asked while it cannot be used (its items
    // can still be found while they cannot be read, as in a locked collection). False only
    // when it surely holds none, a store that is not there at all included.
    using HoldsDone = std::function<void(bool holds)>;

    virtual ~CredentialStoreCheck() = default;
    virtual void check(Done done) = 0;
    virtual void holds(const std::string& key, HoldsDone done) = 0;
};

// The check for this system: the Secret Service on the session bus on Linux, for the values
// kept under the service name `service`; none (always usable) where the credential store
// needs no unlocking, as on Windows.
std::unique_ptr<CredentialStoreCheck> systemCredentialStoreCheck(const std::string& service);

}  // namespace hw
