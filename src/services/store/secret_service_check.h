#pragma once

#include <chrono>

#include "services/store/credential_store_check.h"

namespace hw {

// The Secret Service (freedesktop.org) on the session bus, asked as its clients' stores would
// use it: its default collection must exist and be unlocked, or unlock without a prompt. A
// prompt is never shown: on an unattended station nobody would answer it, and the store's
// operations would wait for ever.
class SecretServiceCheck : public CredentialStoreCheck {
  public:
    explicit SecretServiceCheck(std::chrono::milliseconds callTimeout = std::chrono::seconds(10))
        : callTimeout_(callTimeout) {}

    void check(Done done) override;

  private:
    std::chrono::milliseconds callTimeout_;
};

}  // namespace hw
