/*
 * Serves the store plugin's operations. call dispatches by name, reads the arguments and routes to
 * load, get, set, delete, save or secret_location. load opens or reuses one store per plain file
 * name in the data folder and answers with its id, which later operations pass as "rid". Keys
 * marked protected at load go asynchronously through the SecretStore; other keys go through the
 * store's in-memory JsonFileStore. Changes arm a single-shot auto-save timer, and every write,
 * including the last ones at destruction, is queued on the FileQueue as a snapshot for the
 * FileWriter.
 */
#include "services/store/store_service.h"

#include <QDir>
#include <QTimer>
#include <limits>

#include "channel/args.h"
#include "services/store/secret_file.h"

namespace hw {
namespace {

// Whether `name` names the owner-only file of protected values, also as a file system that
// ignores case and drops trailing dots and spaces (Windows) reads it.
bool namesSecretFile(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // Lowers only ASCII letters, without regard to locale, so "Secrets.JSON. " becomes
    // "secrets.json" and is refused.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == kSecretFileName;
}

// Only plain file names inside the data folder: the page may not reach other files. Nor the
// owner-only file of protected values: a settings store's save would rewrite it.
bool isPlainFileName(const std::string& name) {
    // Rejects both platforms' separators and the drive colon, so "a/b", "..\x" or "C:x" never
    // reach beyond the folder, and refuses any name holding a NUL byte.
    return !name.empty() && name != "." && name != ".." && !namesSecretFile(name) &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// A protected value travels to the credential store as its JSON text.
nlohmann::json secretToValue(const std::string& secret) {
    // set stores a secret as JSON text, so it parses back to the same value; text that does not
    // parse comes back as a JSON string holding it.
    auto value = nlohmann::json::parse(secret, nullptr, false);
    return value.is_discarded() ? nlohmann::json(secret) : value;
}

}  // namespace

StoreService::StoreService(QString dataFolder, std::unique_ptr<SecretStore> secrets,
                           std::chrono::milliseconds defaultAutoSaveDelay, FileWriter writer)
    : dataFolder_(std::move(dataFolder)),
      secrets_(std::move(secrets)),
      defaultAutoSaveDelay_(defaultAutoSaveDelay),
      writer_(std::move(writer)) {}

StoreService::~StoreService() {
    // Each timer is reset first so that no auto-save fires during teardown, and then the store's
    // current content is queued once more.
    for (auto& [id, store] : stores_) {
        store.autoSave.reset();
        writeOut(store, nullptr);  // nobody is left to hear about a failure at exit
    }
    files_.reset();  // every write, these last ones included, has reached the disk
}

void StoreService::writeOut(const OpenStore& store, Settle settle) {
    FileQueue::Done done;
    if (settle) {
        // Without a settle, done stays empty, so auto-saves and the final writes report nothing.
        done = [settle = std::move(settle)](std::optional<std::string> error) {
            settle(error ? CallResult::failure(*error) : CallResult::success());
        };
    }
    // Path and content are taken now on the main thread, so the file thread writes only this
    // snapshot and later edits never race with it. The writer is copied so that the task needs no
    // this.
    files_->post([write = writer_, path = store.file.path(),
                  content = store.file.serialize()] { return write(path, content); },
                 std::move(done));
}

bool StoreService::call(std::string_view operation, const nlohmann::json& args,
                        const CallContext& context, Settle settle) {
    // Any InvalidArgs thrown by the argument helpers or by load ends here as a failure answer, and
    // the operation still counts as handled.
    try {
        // Arguments are read before the answer is handed on, so a refusal can still answer.
        if (operation == "load") {
            load(args, context.command, settle);
        } else if (operation == "get") {
            auto& store = storeOf(args, context.command);
            const auto key = stringArg(args, "key", context.command);
            get(store, key, std::move(settle));
        } else if (operation == "set") {
            auto& store = storeOf(args, context.command);
            const auto key = stringArg(args, "key", context.command);
            // Any JSON value is accepted here, null included; only a missing "value" is refused.
            const auto& value = requireArg(args, "value", context.command);
            set(store, key, value, std::move(settle));
        } else if (operation == "delete") {
            auto& store = storeOf(args, context.command);
            const auto key = stringArg(args, "key", context.command);
            erase(store, key, std::move(settle));
        } else if (operation == "save") {
            // Looked up first: the answer may be handed on only once nothing can refuse.
            auto& store = storeOf(args, context.command);
            save(store, std::move(settle));
        } else if (operation == "secret_location") {
            auto& store = storeOf(args, context.command);
            const auto key = stringArg(args, "key", context.command);
            locate(store, key, std::move(settle));
        } else {
            // For an unknown operation, returning false leaves the answer to the caller, and
            // settle is not called.
            return false;
        }
    } catch (const InvalidArgs& e) {
        settle(CallResult::failure(e.what()));
    }
    return true;
}

std::int64_t StoreService::openStore(const QString& fileName) {
    // One store per file name: a second load of the same name returns the first id and keeps its
    // content, protected keys and timer.
    const auto known = idsByFile_.find(fileName);
    if (known != idsByFile_.end()) return known->second;
    // Ids start at 1 and are never reused, since no store is ever removed.
    const std::int64_t id = nextId_++;
    stores_.emplace(
        id, OpenStore{JsonFileStore::open(QDir(dataFolder_).filePath(fileName)), {}, nullptr});
    idsByFile_.emplace(fileName, id);
    return id;
}

void StoreService::load(const nlohmann::json& args, std::string_view command,
                        const Settle& settle) {
    const std::string path = stringArg(args, "path", command);
    if (!isPlainFileName(path)) {
        settle(CallResult::failure("store path not allowed: " + path));
        return;
    }
    const std::int64_t id = openStore(QString::fromStdString(path));
    OpenStore& store = stores_.at(id);

    // Args or options that are not objects are tolerated, and the defaults apply.
    const auto options = args.is_object() ? args.value("options", nlohmann::json::object())
                                          : nlohmann::json::object();
    if (options.is_object()) {
        // Protected keys accumulate across loads of the same file and are never removed.
        for (const auto& key : options.value("protectedKeys", nlohmann::json::array())) {
            if (key.is_string()) store.protectedKeys.insert(key.get<std::string>());
        }
        // A missing autoSave counts as true, which uses the default delay. false, negative numbers
        // and other types leave the delay empty.
        const auto autoSave = options.value("autoSave", nlohmann::json(true));
        std::optional<std::chrono::milliseconds> delay;
        if (autoSave.is_boolean() && autoSave.get<bool>()) delay = defaultAutoSaveDelay_;
        if (autoSave.is_number() && autoSave.get<double>() >= 0) {
            // The upper bound matches QTimer's int interval; a number of at least 0 that
            // wholeNumberIn rejects throws instead of being clamped.
            const auto ms = wholeNumberIn(autoSave, 0, std::numeric_limits<int>::max());
            if (!ms) {
                throw InvalidArgs(invalidValueText("options", command, autoSave,
                                                   "an autoSave delay of at most 2147483647 ms"));
            }
            delay = std::chrono::milliseconds(*ms);
        }
        // The timer is made only once per store, so a later load can neither change its delay nor
        // turn it off.
        if (delay && !store.autoSave) {
            store.autoSave = std::make_unique<QTimer>();
            store.autoSave->setSingleShot(true);
            store.autoSave->setInterval(*delay);
            // The store is captured by reference. std::map entries keep their address when others
            // are inserted, and no store is erased, so the reference lives as long as the timer
            // the store owns.
            QTimer::connect(store.autoSave.get(), &QTimer::timeout, [this, &store] {
                writeOut(store, nullptr);  // an explicit save reports failures
            });
        }
    }
    settle(CallResult::success(id));
}

StoreService::OpenStore& StoreService::storeOf(const nlohmann::json& args,
                                               std::string_view command) {
    // Any rid that load did not hand out in this process is refused as an invalid argument.
    const auto id = integerArg(args, "rid", command);
    const auto it = stores_.find(id);
    if (it == stores_.end()) {
        throw InvalidArgs(invalidValueText("rid", command, id, "the id of an open store"));
    }
    return it->second;
}

std::optional<nlohmann::json> StoreService::fileValue(const QString& fileName,
                                                      std::string_view key) {
    // Opens the store if no load has done so yet; protected keys are not consulted, so only the
    // file member is read.
    const auto* value = stores_.at(openStore(fileName)).file.find(key);
    if (!value) return std::nullopt;
    return *value;
}

void StoreService::changed(OpenStore& store) {
    // Restarting the single-shot timer delays the write until changes pause. With 100 ms, ten sets
    // 50 ms apart lead to one write, 100 ms after the last set.
    if (store.autoSave) store.autoSave->start();
}

void StoreService::get(OpenStore& store, const std::string& key, Settle settle) {
    // The key is copied because the lambda may run after the asynchronous secret read, when the
    // caller's key is gone.
    auto fromFile = [&store, key]() {
        const auto* value = store.file.find(key);
        // Answers are [value, found] pairs, so a missing key gives [null, false] and a stored null
        // gives [null, true].
        return value ? nlohmann::json::array({*value, true})
                     : nlohmann::json::array({nullptr, false});
    };
    if (!store.protectedKeys.contains(key)) {
        settle(CallResult::success(fromFile()));
        return;
    }
    secrets_->read(key, [settle = std::move(settle), fromFile](SecretStore::ReadResult read) {
        if (read.error) {
            settle(CallResult::failure(*read.error));
        } else if (read.value) {
            settle(CallResult::success(nlohmann::json::array({secretToValue(*read.value), true})));
        } else {
            // When the secret store holds nothing, a clear-text member left in the settings file
            // is still answered.
            settle(CallResult::success(fromFile()));
        }
    });
}

void StoreService::set(OpenStore& store, const std::string& key, nlohmann::json value,
                       Settle settle) {
    if (!store.protectedKeys.contains(key)) {
        store.file.set(key, std::move(value));
        changed(store);
        settle(CallResult::success());
        return;
    }
    // Stored as compact JSON text so that get can parse the same value back; invalid UTF-8 is
    // replaced rather than thrown on.
    const std::string secret = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    secrets_->write(key, secret,
                    [this, &store, key, settle = std::move(settle)](std::optional<std::string> e) {
                        if (e) {
                            settle(CallResult::failure(*e));
                            return;
                        }
                        // Only after the secret is stored is any clear-text copy dropped from the
                        // file and a save scheduled.
                        if (store.file.erase(key)) changed(store);
                        settle(CallResult::success());
                    });
}

void StoreService::erase(OpenStore& store, const std::string& key, Settle settle) {
    if (!store.protectedKeys.contains(key)) {
        const bool existed = store.file.erase(key);
        if (existed) changed(store);
        settle(CallResult::success(existed));
        return;
    }
    // The read is needed because remove succeeds on an absent key and would not tell whether the
    // secret existed.
    secrets_->read(
        key, [this, &store, key, settle = std::move(settle)](SecretStore::ReadResult read) mutable {
            if (read.error) {
                settle(CallResult::failure(*read.error));
                return;
            }
            const bool inSecrets = read.value.has_value();
            secrets_->remove(key, [this, &store, key, inSecrets,
                                   settle = std::move(settle)](std::optional<std::string> e) {
                if (e) {
                    settle(CallResult::failure(*e));
                    return;
                }
                const bool inFile = store.file.erase(key);
                if (inFile) changed(store);
                // True when either place held the key, so a key found only in the old clear-text
                // file still reports true.
                settle(CallResult::success(inSecrets || inFile));
            });
        });
}

void StoreService::locate(OpenStore& store, const std::string& key, Settle settle) {
    if (!store.protectedKeys.contains(key)) {
        settle(CallResult::failure("not a protected key: " + key));
        return;
    }
    secrets_->locate(key, [settle = std::move(settle)](std::string place) {
        settle(CallResult::success(std::move(place)));
    });
}

void StoreService::save(OpenStore& store, Settle settle) {
    // Stopping the timer avoids writing the same content again just after this explicit write.
    if (store.autoSave) store.autoSave->stop();
    writeOut(store, std::move(settle));
}

}  // namespace hw
