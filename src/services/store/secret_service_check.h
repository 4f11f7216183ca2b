#pragma once

#include <chrono>
#include <string>

#include "services/store/credential_store_check.h"

namespace hw {

// The Secret Service (freedesktop.org) on the session bus, asked as its clients' stores would
// use it: its default collection must exist and be unlocked, or unlock without a prompt. A
// prompt is never shown: on an unattended station nobody would answer it, and the store's
// operations would wait for ever.
class SecretServiceCheck : public CredentialStoreCheck {
  public:
    // `service`: the service name the values are kept under (QtKeychain's "server").
    explicit SecretServiceCheck(std::string service,
                                std::chrono::milliseconds callTimeout = std::chrono::seconds(10))
        : service_(std::move(service)), callTimeout_(callTimeout) {}

    void check(Done done) override;
    // Searches the items by their attributes, which the Secret Service answers for locked
    // items too, without unlocking anything.
    void holds(const std::string& key, HoldsDone done) override;

  private:
    std::string service_;
    std::chrono::milliseconds callTimeout_;
};

}  // namespace hw
