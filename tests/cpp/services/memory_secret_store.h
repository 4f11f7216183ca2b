#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "services/store/secret_store.h"

namespace hw::test {

// The credential store as the unit tests need it: in memory, answering at once, failing on
// demand.
class MemorySecretStore : public SecretStore {
  public:
    void read(const std::string& key, ReadDone done) override {
        if (failure) return done({std::nullopt, failure});
        const auto it = values.find(key);
        done({it == values.end() ? std::nullopt : std::optional(it->second), std::nullopt});
    }
    void write(const std::string& key, const std::string& secret, Done done) override {
        if (beforeWrite) beforeWrite();
        if (failure) return done(failure);
        values[key] = secret;
        done(std::nullopt);
    }
    void remove(const std::string& key, Done done) override {
        if (failure) return done(failure);
        values.erase(key);
        done(std::nullopt);
    }
    void locate(const std::string& key, LocateDone done) override { done("memory, " + key); }

    std::map<std::string, std::string> values;
    std::optional<std::string> failure;
    std::function<void()> beforeWrite;  // called as every write begins
};

}  // namespace hw::test
