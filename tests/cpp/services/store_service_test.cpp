/*
 * Drives StoreService through its string-operation call interface the way plugin:store commands
 * would, using a temporary data folder and an in-memory credential store. The tests check both the
 * JSON answers and the bytes written to config.json. Each call goes through a test Answer that is
 * settled asynchronously and then waited for. restart() rebuilds the service over the same folder
 * and secrets so the exit save can be observed. Protected keys go to the secret store instead of
 * the file. A second fixture swaps in a blocking file writer to watch save order and threads.
 */
#include "services/store/store_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <thread>

#include "memory_secret_store.h"
#include "qt_test_support.h"

namespace hw {
namespace {

using nlohmann::json;
using test::Answer;

using MemorySecrets = test::MemorySecretStore;

class StoreServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { service_ = makeService(); }

    // secrets_ points into the credential store that the service owns. It is valid only while that
    // service lives, and each makeService call repoints it.
    std::unique_ptr<StoreService> makeService() {
        auto secrets = std::make_unique<MemorySecrets>();
        secrets_ = secrets.get();
        // Carries values across a restart so the new service sees what the old one put in the
        // credential store.
        if (!keptSecrets_.empty()) secrets_->values = keptSecrets_;
        return std::make_unique<StoreService>(dir_.path(), std::move(secrets),
                                              std::chrono::milliseconds(20));
    }

    // Ends the service (its exit save) and starts a new one over the same folder and secrets.
    void restart() {
        // Copied before the reset, because the reset destroys the store that secrets_ points to.
        keptSecrets_ = secrets_->values;
        // Resetting first makes the old service run its exit save before the new one reads the
        // file.
        service_.reset();
        service_ = makeService();
    }

    // The plugin:store| prefix matters because error texts quote the full command. call() must
    // return true, meaning the operation was recognised; the answer is then waited for.
    CallResult call(const char* operation, json args) {
        Answer answer;
        const std::string command = std::string("plugin:store|") + operation;
        EXPECT_TRUE(
            service_->call(operation, args, CallContext{command, nullptr}, answer.settle()));
        return answer.wait();
    }

    // By default there is no auto-save and deviceToken is the protected key, so the file changes
    // only on an explicit save or at exit. Returns the store's rid.
    std::int64_t load(json options = json{{"autoSave", false},
                                          {"protectedKeys", {"deviceToken"}}}) {
        const auto result = call("load", {{"path", "config.json"}, {"options", options}});
        EXPECT_TRUE(result.ok) << result.json();
        return result.value.get<std::int64_t>();
    }

    QByteArray file() const {
        QFile f(QDir(dir_.path()).filePath("config.json"));
        // A missing file reads as "<missing>", which no saved JSON can equal.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    void writeFile(const QByteArray& bytes) const {
        QFile f(QDir(dir_.path()).filePath("config.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir_;
    MemorySecrets* secrets_ = nullptr;
    std::map<std::string, std::string> keptSecrets_;
    std::unique_ptr<StoreService> service_;
};

TEST_F(StoreServiceTest, KeysValuesAndNulls) {
    const auto rid = load();
    // get answers a pair [value, present]: an unset key gives [null,false], while a key set to
    // null gives [null,true].
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "machineId"}}).json(), "[null,false]");
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "machineId"}, {"value", "m-7"}}).ok);
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "printerName"}, {"value", nullptr}}).ok);
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "machineId"}}).json(), R"(["m-7",true])");
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "printerName"}}).json(), "[null,true]");
    // delete answers whether the key existed, so the second delete of the same key is false.
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "machineId"}}).json(), "true");
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "machineId"}}).json(), "false");
    EXPECT_TRUE(call("save", {{"rid", rid}}).ok);
    // Saved files are indented by two spaces and have no trailing newline.
    EXPECT_EQ(file(), "{\n  \"printerName\": null\n}");
}

// Loading one path twice yields the same rid rather than opening a second store.
TEST_F(StoreServiceTest, LoadingTheSamePathGivesTheSameStore) { EXPECT_EQ(load(), load()); }

TEST_F(StoreServiceTest, OnlyPlainFileNamesInTheDataFolder) {
    // Refused paths: parent and absolute paths, either separator, drive letters, empty names and
    // the dot entries, and secrets.json in any letter case or with trailing dots or spaces.
    for (const char* path :
         {"../config.json", "sub/config.json", "/etc/passwd", "..", ".", "", "C:\\config.json",
          "a\\b.json", "secrets.json", "Secrets.JSON", "secrets.json. ", "secrets.json "}) {
        const auto result = call("load", {{"path", path}});
        EXPECT_FALSE(result.ok) << path;
        // The refused path is echoed back in the error text.
        EXPECT_EQ(result.value, std::string("store path not allowed: ") + path);
    }
}

TEST_F(StoreServiceTest, UnknownStoreAndBadArguments) {
    // Every operation on a store, asked with an id that is not open or with none: the
    // invalid-arguments text, never a failure of the answer itself.
    for (const std::string operation : {"get", "set", "delete", "save", "secret_location"}) {
        const std::string command = "plugin:store|" + operation;
        json args{{"key", "a"}, {"value", 1}};
        // The operation is asked first with no rid at all, then with rid 99, which no store was
        // given.
        const auto missing = call(operation.c_str(), args);
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.value, "invalid args `rid` for command `" + command + "`: command " +
                                     command + " missing required key rid");
        args["rid"] = 99;
        const auto unknown = call(operation.c_str(), args);
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(unknown.value, "invalid args `rid` for command `" + command +
                                     "`: invalid value: 99, expected the id of an open store");
    }
    const auto missingKey = call("get", {{"rid", load()}});
    EXPECT_EQ(missingKey.value,
              "invalid args `key` for command `plugin:store|get`: command plugin:store|get "
              "missing required key key");
    // For an operation the service does not know, call() returns false and the callback is never
    // settled.
    Answer answer;
    EXPECT_FALSE(service_->call("clear", json::object(), {}, answer.settle()));
    EXPECT_FALSE(answer.settled());
}

TEST_F(StoreServiceTest, ProtectedKeyNeverReachesTheFile) {
    const auto rid = load();
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "deviceToken"}, {"value", "tok-SECRET"}}).ok);
    EXPECT_TRUE(
        call("set", {{"rid", rid}, {"key", "pairedAt"}, {"value", "2026-01-01T00:00:00.000Z"}}).ok);
    EXPECT_TRUE(call("save", {{"rid", rid}}).ok);
    // The secret is kept JSON-encoded, quotes included, under the key's own name.
    EXPECT_EQ(secrets_->values.at("deviceToken"), R"("tok-SECRET")");
    EXPECT_FALSE(file().contains("tok-SECRET"));
    EXPECT_FALSE(file().contains("deviceToken"));
    // Reads still return the protected value through the ordinary get.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "deviceToken"}}).json(), R"(["tok-SECRET",true])");

    restart();  // the exit save and a new start
    EXPECT_FALSE(file().contains("tok-SECRET"));
    // After the restart, a fresh load reads the value back from the credential store, not from the
    // file.
    EXPECT_EQ(call("get", {{"rid", load()}, {"key", "deviceToken"}}).json(),
              R"(["tok-SECRET",true])");
}

TEST_F(StoreServiceTest, ClearTextTokenOfAnOlderVersionIsReadThenMovedOut) {
    // A token left in the file as clear text can still be read through get.
    writeFile(R"({"deviceToken": "old-token", "machineId": "m1"})");
    const auto rid = load();
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "deviceToken"}}).json(), R"(["old-token",true])");

    // The credential store's value wins over the file's member.
    secrets_->values["deviceToken"] = R"("new-token")";
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "deviceToken"}}).json(), R"(["new-token",true])");

    // Setting the key again puts it in the credential store. The next save drops it from the file
    // while the other members stay.
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "deviceToken"}, {"value", "newer"}}).ok);
    EXPECT_TRUE(call("save", {{"rid", rid}}).ok);
    EXPECT_EQ(file(), "{\n  \"machineId\": \"m1\"\n}");
}

TEST_F(StoreServiceTest, DeletingAProtectedKeyRemovesItEverywhere) {
    writeFile(R"({"deviceToken": "old-token"})");
    const auto rid = load();
    secrets_->values["deviceToken"] = R"("tok")";
    // delete clears both the credential-store entry and the file's clear-text copy and reports
    // true; afterwards the key is absent.
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "deviceToken"}}).json(), "true");
    EXPECT_TRUE(secrets_->values.empty());
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "deviceToken"}}).json(), "[null,false]");
    EXPECT_EQ(call("delete", {{"rid", rid}, {"key", "deviceToken"}}).json(), "false");
    EXPECT_TRUE(call("save", {{"rid", rid}}).ok);
    EXPECT_EQ(file(), "{}");
}

TEST_F(StoreServiceTest, CredentialStoreFailureIsTheOperationsFailure) {
    const auto rid = load();
    // Setting failure makes the in-memory store fail its accesses with this text. The operation
    // then returns that text as its error.
    secrets_->failure = "No keychain service available";
    for (const char* op : {"get", "delete"}) {
        const auto result = call(op, {{"rid", rid}, {"key", "deviceToken"}});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.value, "No keychain service available");
    }
    const auto set = call("set", {{"rid", rid}, {"key", "deviceToken"}, {"value", "t"}});
    EXPECT_EQ(set.value, "No keychain service available");
    // save still succeeds, and the failed set left none of its value in the file.
    EXPECT_TRUE(call("save", {{"rid", rid}}).ok);
    EXPECT_FALSE(file().contains("\"t\""));
}

TEST_F(StoreServiceTest, SecretLocationOfAProtectedKeyOnly) {
    const auto rid = load();
    // The answer describes where the credential store keeps the key; for the in-memory store that
    // is "memory, deviceToken".
    EXPECT_EQ(call("secret_location", {{"rid", rid}, {"key", "deviceToken"}}).json(),
              R"("memory, deviceToken")");
    const auto plain = call("secret_location", {{"rid", rid}, {"key", "machineId"}});
    EXPECT_FALSE(plain.ok);
    EXPECT_EQ(plain.value, "not a protected key: machineId");
    EXPECT_EQ(call("secret_location", {{"rid", rid}}).value,
              "invalid args `key` for command `plugin:store|secret_location`: command "
              "plugin:store|secret_location missing required key key");
}

TEST_F(StoreServiceTest, AnAutoSaveDelayOutOfRangeIsRefused) {
    // Delays above 2147483647 ms are refused, whether given as a huge double, a value just past
    // the limit, or the largest 64-bit signed integer. The error quotes the value as dumped JSON.
    for (const json& delay : {json(1e300), json(2147483648.0), json(9223372036854775807)}) {
        const auto result =
            call("load", {{"path", "config.json"}, {"options", {{"autoSave", delay}}}});
        EXPECT_FALSE(result.ok) << delay;
        EXPECT_EQ(result.value,
                  "invalid args `options` for command `plugin:store|load`: invalid "
                  "value: " +
                      delay.dump() + ", expected an autoSave delay of at most 2147483647 ms");
    }
    // The limit itself is accepted, and so is a fractional delay.
    EXPECT_TRUE(
        call("load", {{"path", "config.json"}, {"options", {{"autoSave", 2147483647}}}}).ok);
    EXPECT_TRUE(call("load", {{"path", "other.json"}, {"options", {{"autoSave", 20.5}}}}).ok);
}

TEST_F(StoreServiceTest, AutoSaveWritesAfterChanges) {
    // With autoSave true, a change reaches the file without any save call; the file is polled for
    // up to two seconds.
    const auto rid = load({{"autoSave", true}});
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "printLabelsHere"}, {"value", false}}).ok);
    EXPECT_TRUE(test::waitUntil([&] { return file() == "{\n  \"printLabelsHere\": false\n}"; },
                                std::chrono::seconds(2)));
}

TEST_F(StoreServiceTest, ExitWritesTheStoreOnceMore) {
    // Even an unreadable file is replaced at exit: the store loads as empty, and the exit save
    // writes "{}".
    writeFile("not json");
    load();
    service_.reset();
    EXPECT_EQ(file(), "{}");
}

TEST_F(StoreServiceTest, FileValueForTheOpener) {
    writeFile(R"({"targetDir": "/media/usb"})");
    // fileValue reads a member straight from the named file without a load, and gives an empty
    // result for a missing member.
    EXPECT_EQ(service_->fileValue("config.json", "targetDir"), json("/media/usb"));
    EXPECT_FALSE(service_->fileValue("config.json", "missing"));
}

// Saves as the disk sees them: on a thread of their own, one after the other, in the order
// they were asked for, while the interface thread goes on answering.
class StoreFileThreadTest : public StoreServiceTest {
  protected:
    // One record per write: the thread it ran on and the content it was handed.
    struct Write {
        std::thread::id thread;
        std::string content;
    };

    void SetUp() override {
        // The writer records each write, then blocks until release() opens the gate, and only then
        // does the real write. The wait gives up the mutex, so release() and writes() can still
        // take it while a write is blocked.
        service_ = std::make_unique<StoreService>(
            dir_.path(), std::make_unique<MemorySecrets>(), std::chrono::milliseconds(20),
            [this](const QString& path, const std::string& content) {
                {
                    std::unique_lock lock(mutex_);
                    writes_.push_back({std::this_thread::get_id(), content});
                    released_.wait(lock, [this] { return open_; });
                }
                // The real write runs after the lock's scope ends, so it holds no lock.
                return JsonFileStore::write(path, content);
            });
    }

    // The service's exit save uses the writer, which uses this fixture's members.
    void TearDown() override {
        // Opening the gate first lets a blocked save and the exit save finish; otherwise the reset
        // would wait on the gate indefinitely.
        release();
        service_.reset();
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            // open_ stays true once set, so every later write passes straight through.
            open_ = true;
        }
        released_.notify_all();
    }

    std::vector<Write> writes() {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::vector<Write> writes_;
};

TEST_F(StoreFileThreadTest, SavesRunOnTheFileThreadInOrderWhileCallsGoOn) {
    const auto rid = load();
    std::vector<std::unique_ptr<test::Answer>> saves;
    for (const char* value : {"first", "second", "third"}) {
        // Each set is followed by a save whose answer is kept but not waited for, so three saves
        // queue behind the blocked writer.
        EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "machineName"}, {"value", value}}).ok);
        saves.push_back(std::make_unique<test::Answer>());
        service_->call("save", {{"rid", rid}}, CallContext{"plugin:store|save", nullptr},
                       saves.back()->settle());
    }
    // The disk is stuck on the first save; the interface thread still answers.
    EXPECT_TRUE(test::waitUntil([&] { return writes().size() == 1; }));
    // The interface thread still answers with the latest value, while nothing has reached the disk
    // yet.
    EXPECT_EQ(call("get", {{"rid", rid}, {"key", "machineName"}}).json(), R"(["third",true])");
    EXPECT_FALSE(saves.front()->settled());
    EXPECT_EQ(file(), "<missing>");

    release();
    for (auto& save : saves) EXPECT_TRUE(save->wait().ok);
    const auto all = writes();
    ASSERT_EQ(all.size(), 3u);
    for (const auto& write : all) {
        // Every write ran on one thread, and that thread is not the test's.
        EXPECT_NE(write.thread, std::this_thread::get_id());
        EXPECT_EQ(write.thread, all.front().thread);
    }
    // Each write carries the content as it was when its save was asked for.
    EXPECT_NE(all[0].content.find("first"), std::string::npos);
    EXPECT_NE(all[1].content.find("second"), std::string::npos);
    EXPECT_NE(all[2].content.find("third"), std::string::npos);
    EXPECT_EQ(file(), "{\n  \"machineName\": \"third\"\n}");
}

TEST_F(StoreFileThreadTest, TheExitSaveIsWaitedFor) {
    const auto rid = load();
    EXPECT_TRUE(call("set", {{"rid", rid}, {"key", "targetDir"}, {"value", "/media/usb"}}).ok);
    // This thread opens the gate only once the exit save has reached the writer. reset() therefore
    // blocks until then, and afterwards the file must hold the value.
    std::thread opener([this] {
        while (writes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release();
    });
    service_.reset();
    opener.join();
    EXPECT_EQ(file(), "{\n  \"targetDir\": \"/media/usb\"\n}");
}

}  // namespace
}  // namespace hw
