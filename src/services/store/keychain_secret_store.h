#pragma once

#include <QString>

#include "services/store/secret_store.h"

namespace hw {

inline constexpr char kCredentialStorePlace[] = "system credential store";

// Secrets in the platform's credential store through QtKeychain (Secret Service on Linux,
// Credential Manager on Windows), under one service name: the application identifier.
class KeychainSecretStore : public SecretStore {
  public:
    explicit KeychainSecretStore(QString service) : service_(std::move(service)) {}

    void read(const std::string& key, ReadDone done) override;
    void write(const std::string& key, const std::string& secret, Done done) override;
    void remove(const std::string& key, Done done) override;
    void locate(const std::string& key, LocateDone done) override;

  private:
    QString service_;
};

}  // namespace hw
