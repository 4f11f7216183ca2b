#include "services/store/credential_store_check.h"

namespace hw {

// Windows' Credential Manager belongs to the signed-in user and is always open: nothing to ask.
std::unique_ptr<CredentialStoreCheck> systemCredentialStoreCheck(const std::string&) {
    return nullptr;
}

}  // namespace hw
