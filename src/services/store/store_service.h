#pragma once

#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "channel/host_service.h"
#include "services/store/file_queue.h"
#include "services/store/json_file_store.h"
#include "services/store/secret_store.h"

class QTimer;

namespace hw {

// "plugin:store|…": key-value stores, each one JSON object in a file of the data folder.
// Protected keys live in the secret store (the credential store, or its owner-only fallback
// file) and never in the settings file; a clear-text member that an older version left in
// the settings file is still read while the secret store has none.
class StoreService : public HostService {
  public:
    // Writes a store's file; runs on the store's file thread.
    using FileWriter =
        std::function<std::optional<std::string>(const QString& path, const std::string& content)>;

    StoreService(QString dataFolder, std::unique_ptr<SecretStore> secrets,
                 std::chrono::milliseconds defaultAutoSaveDelay = std::chrono::milliseconds(100),
                 FileWriter writer = &JsonFileStore::write);
    // The last save at exit: every open store is written once more, and the writes are
    // waited for.
    ~StoreService() override;

    std::string_view name() const override { return "store"; }
    bool call(std::string_view operation, const nlohmann::json& args, const CallContext& context,
              Settle settle) override;

    // A file member of the store kept in `fileName`, opening the store if needed.
    std::optional<nlohmann::json> fileValue(const QString& fileName, std::string_view key);

  private:
    struct OpenStore {
        JsonFileStore file;
        std::set<std::string, std::less<>> protectedKeys;
        std::unique_ptr<QTimer> autoSave;
    };

    void load(const nlohmann::json& args, std::string_view command, const Settle& settle);
    void get(OpenStore& store, const std::string& key, Settle settle);
    void set(OpenStore& store, const std::string& key, nlohmann::json value, Settle settle);
    void erase(OpenStore& store, const std::string& key, Settle settle);
    void save(OpenStore& store, Settle settle);
    void locate(OpenStore& store, const std::string& key, Settle settle);

    std::int64_t openStore(const QString& fileName);
    OpenStore& storeOf(const nlohmann::json& args, std::string_view command);
    void changed(OpenStore& store);
    // Hands the store's content as it is now to the file thread; saves keep their order.
    void writeOut(const OpenStore& store, Settle settle);

    QString dataFolder_;
    std::unique_ptr<SecretStore> secrets_;
    std::chrono::milliseconds defaultAutoSaveDelay_;
    std::map<std::int64_t, OpenStore> stores_;
    std::map<QString, std::int64_t> idsByFile_;
    std::int64_t nextId_ = 1;
    FileWriter writer_;
    std::unique_ptr<FileQueue> files_ = std::make_unique<FileQueue>();
};

}  // namespace hw
