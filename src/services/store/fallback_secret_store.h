#pragma once

#include <memory>

#include "services/store/credential_store_check.h"
#include "services/store/secret_file.h"
#include "services/store/secret_store.h"

namespace hw {

// The operating system's credential store first, the owner-only file of the data folder
// while that store cannot be used (no service, no default collection, locked without a way
// to unlock it unasked). The file's entry for a key, when there is one, is always the newer
// one: a value saved there, or a removal that could not reach the credential store. So:
//  - read:   usable store: the file's value is moved into the store (written there first,
//            then removed from the file) and answered; a removal is carried out in the store;
//            with no entry, the store answers. Unusable store: the file answers.
//  - write:  usable store: into the store, then the file's entry goes. Else into the file.
//  - remove: usable store: from the store, then the file's entry goes. Else the file's entry
//            becomes a removal, so an older value that the store may hold never comes back.
// A file that cannot be trusted (see read_owner_only) or read counts as empty and is replaced
// by the next change; where the token is kept says so.
class FallbackSecretStore : public SecretStore {
  public:
    // `check` may be null: the store is then always usable.
    FallbackSecretStore(std::unique_ptr<SecretStore> store,
                        std::unique_ptr<CredentialStoreCheck> check, SecretFile file);

    void read(const std::string& key, ReadDone done) override;
    void write(const std::string& key, const std::string& secret, Done done) override;
    void remove(const std::string& key, Done done) override;
    void locate(const std::string& key, LocateDone done) override;

  private:
    struct Found {
        ReadResult read;
        std::string place;
    };
    void find(const std::string& key, std::function<void(Found)> done);
    void moveIntoStore(const std::string& key, const std::string& value,
                       const std::optional<std::string>& refused, std::function<void(Found)> done);
    void withStore(CredentialStoreCheck::Done next);
    // Drops the file's entry for `key` (only while it still is `expected`, when given), and a
    // file that was not used. Returns the failure text.
    std::optional<std::string> dropEntry(const std::string& key,
                                         const std::optional<SecretFile::Entry>& expected = {});
    std::string storePlace(const std::optional<std::string>& refused) const;
    std::string filePlace(const std::string& why, const std::optional<std::string>& refused) const;

    std::unique_ptr<SecretStore> store_;
    std::unique_ptr<CredentialStoreCheck> check_;
    SecretFile file_;
};

// The program's store of protected values: the system's credential store under the service
// name `service`, falling back to kSecretFileName in `dataFolder`.
std::unique_ptr<SecretStore> systemSecretStore(const std::string& dataFolder,
                                               const std::string& service);

}  // namespace hw
