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

    virtual ~CredentialStoreCheck() = default;
    virtual void check(Done done) = 0;
};

// The check for this system: the Secret Service on the session bus on Linux; none (always
// usable) where the credential store needs no unlocking, as on Windows.
std::unique_ptr<CredentialStoreCheck> systemCredentialStoreCheck();

}  // namespace hw
