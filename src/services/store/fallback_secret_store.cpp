/*
 * Puts a credential store and an owner-only file behind one secret store interface. Every call
 * first asks the check whether the store is usable, then loads the file to decide which side
 * answers. Reads go through find, which returns the answer together with a text saying where the
 * value is kept; read and locate each keep one half of it. A value found in the file while the
 * store is usable is moved across by moveIntoStore, and dropEntry removes a file entry only once
 * the store holds the matching state. The callbacks capture this, so the object must outlive every
 * pending call.
 */
#include "services/store/fallback_secret_store.h"

#include <QString>

#include "services/store/keychain_secret_store.h"

namespace hw {

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> store,
                                         std::unique_ptr<CredentialStoreCheck> check,
                                         SecretFile file)
    : store_(std::move(store)), check_(std::move(check)), file_(std::move(file)) {}

// With no check the store counts as usable and next runs at once, inside the caller's call.
void FallbackSecretStore::withStore(CredentialStoreCheck::Done next) {
    if (!check_) {
        next(std::nullopt);
        return;
    }
    check_->check(std::move(next));
}

// Place text for an answer from the credential store; a refused file's reason is appended, e.g.
// "system credential store (<path> was not used: it is a link)".
std::string FallbackSecretStore::storePlace(const std::optional<std::string>& refused) const {
    if (!refused) return kCredentialStorePlace;
    return std::string(kCredentialStorePlace) + " (" + file_.path() + " was not used: " + *refused +
           ")";
}

// Place text for an answer from the file: why the store could not be used and, when set, why the
// file found there was ignored.
std::string FallbackSecretStore::filePlace(const std::string& why,
                                           const std::optional<std::string>& refused) const {
    std::string place = file_.path() + " (credential store unavailable: " + why;
    if (refused) place += "; the file found there was not used: " + *refused;
    return place + ")";
}

// Loads the file again instead of reusing an earlier load, so the entry is compared as it is now.
// The file is rewritten when the entry goes or when it was refused, so a refused file gets
// replaced too; with neither, nothing is written and no failure is returned.
std::optional<std::string> FallbackSecretStore::dropEntry(
    const std::string& key, const std::optional<SecretFile::Entry>& expected) {
    auto loaded = file_.load();
    const auto entry = loaded.entries.find(key);
    // E.g. entry "a" with expected "b" stays; with no expected, any entry for the key goes, a
    // removal entry included.
    const bool drop = entry != loaded.entries.end() && (!expected || entry->second == *expected);
    if (!drop && !loaded.refused) return std::nullopt;
    if (drop) loaded.entries.erase(entry);
    return file_.store(loaded.entries);
}

void FallbackSecretStore::find(const std::string& key, std::function<void(Found)> done) {
    withStore([this, key, done = std::move(done)](std::optional<std::string> unusable) mutable {
        const auto loaded = file_.load();
        const auto entry = loaded.entries.find(key);
        const bool inFile = entry != loaded.entries.end();
        // unusable is only ever set by check_, so check_ is non-null in both unusable branches.
        // With an entry in the file, the file answers, and a removal entry answers as no value.
        if (unusable && inFile) {
            done({ReadResult{entry->second, std::nullopt}, filePlace(*unusable, loaded.refused)});
        } else if (unusable) {
            // Nothing newer in the file: a value the store holds but cannot give now (a locked
            // collection) is still the value. Reading it fails, and is tried again later; it
            // never reads as none, which would forget the pairing.
            check_->holds(key, [this, key, why = *unusable, refused = loaded.refused,
                                done = std::move(done)](bool holds) {
                // The store surely holds nothing: answer none, placed in the file, where a write
                // made now would go.
                if (!holds) {
                    done({ReadResult{}, filePlace(why, refused)});
                    return;
                }
                // The error text names the key; the place names the store and why it cannot be
                // used.
                done({ReadResult{std::nullopt, key + " is kept in the " + kCredentialStorePlace +
                                                   ", which cannot be used now: " + why},
                      std::string(kCredentialStorePlace) + " (cannot be used now: " + why + ")"});
            });
        } else if (inFile && entry->second) {
            // Usable store and a value in the file: that value is newer, so it is written to the
            // store before answering.
            moveIntoStore(key, *entry->second, loaded.refused, std::move(done));
        } else if (inFile) {
            // Usable store and a recorded removal: the removal is carried out in the store.
            store_->remove(key, [this, key, refused = loaded.refused,
                                 done = std::move(done)](std::optional<std::string> error) {
                // Until the store's value is gone, the removal stays on record in the file.
                if (!error) (void)dropEntry(key, SecretFile::Entry{});
                // Answers none even when the removal failed; the file's removal entry then stays
                // for the next read.
                done({ReadResult{}, storePlace(refused)});
            });
        } else {
            // No file entry: the store's own read answers.
            store_->read(key,
                         [this, refused = loaded.refused, done = std::move(done)](ReadResult read) {
                             done({std::move(read), storePlace(refused)});
                         });
        }
    });
}

// Writes the file's value into the store, then drops the file entry only if it still holds that
// same value, so a newer value saved meanwhile survives.
void FallbackSecretStore::moveIntoStore(const std::string& key, const std::string& value,
                                        const std::optional<std::string>& refused,
                                        std::function<void(Found)> done) {
    store_->write(
        key, value,
        [this, key, value, refused, done = std::move(done)](std::optional<std::string> error) {
            // The caller gets the file's value whether or not the move succeeds; only the place
            // text differs.
            const ReadResult read{value, std::nullopt};
            if (error) {
                // The file keeps it; the next read or save tries again.
                done({read, file_.path() + " (moving it to the " + kCredentialStorePlace +
                                " failed: " + *error + ")"});
                return;
            }
            // The store holds the value but the file entry could not be dropped, so the place
            // names both.
            if (auto dropped = dropEntry(key, value)) {
                done({read, storePlace(refused) + ", and still in " + file_.path() + " (" +
                                *dropped + ")"});
                return;
            }
            // No refusal to report: dropEntry has just rewritten any refused file successfully.
            done({read, storePlace(std::nullopt)});
        });
}

// Runs the full find, so a read can also move a file value into the store.
void FallbackSecretStore::read(const std::string& key, ReadDone done) {
    find(key, [done = std::move(done)](Found found) { done(std::move(found.read)); });
}

void FallbackSecretStore::locate(const std::string& key, LocateDone done) {
    find(key, [done = std::move(done)](Found found) { done(std::move(found.place)); });
}

// Unusable store: the whole file is loaded, the key set and the file rewritten; a failure text
// carries both the store's and the file's reasons.
void FallbackSecretStore::write(const std::string& key, const std::string& secret, Done done) {
    withStore([this, key, secret, done = std::move(done)](std::optional<std::string> unusable) {
        if (unusable) {
            auto entries = file_.load().entries;
            entries[key] = secret;
            auto error = file_.store(entries);
            done(error ? std::optional("credential store unavailable: " + *unusable + "; " + *error)
                       : std::nullopt);
            return;
        }
        // The file entry is dropped only after the store write succeeded, with no expected value,
        // so an older file value or removal cannot outlive the new one.
        store_->write(key, secret, [this, key, done](std::optional<std::string> error) {
            done(error ? error : dropEntry(key));
        });
    });
}

// While unusable the entry becomes a removal rather than being erased, so a later find carries it
// out in the store.
void FallbackSecretStore::remove(const std::string& key, Done done) {
    withStore([this, key, done = std::move(done)](std::optional<std::string> unusable) {
        if (unusable) {
            auto entries = file_.load().entries;
            entries[key] = std::nullopt;
            done(file_.store(entries));
            return;
        }
        store_->remove(key, [this, key, done](std::optional<std::string> error) {
            done(error ? error : dropEntry(key));
        });
    });
}

// The check may be null where the platform needs none, which leaves the store always usable.
std::unique_ptr<SecretStore> systemSecretStore(const std::string& dataFolder,
                                               const std::string& service) {
    return std::make_unique<FallbackSecretStore>(
        std::make_unique<KeychainSecretStore>(QString::fromStdString(service)),
        systemCredentialStoreCheck(service), SecretFile(dataFolder + "/" + kSecretFileName));
}

}  // namespace hw
