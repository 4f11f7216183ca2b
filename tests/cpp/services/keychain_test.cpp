// Against the session's real Secret Service (scripts/with-services.sh starts one).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "qt_test_support.h"
#include "services/store/keychain_secret_store.h"
#include "services/store/store_service.h"

namespace hw {
namespace {

using nlohmann::json;

// Service name shared by every test; each test keeps apart through a fresh key from uniqueKey.
const QString kService = "com.hoopwright.voru.tests";

class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a session bus address no Secret Service can be reached, so the test is skipped
        // rather than failed.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "needs a D-Bus session with a Secret Service";
        }
    }
    std::string uniqueKey() const {
        // A new UUID per call keeps entries left in the real keyring by earlier or interrupted
        // runs from being read as this test's.
        return "deviceToken-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    }
};

SecretStore::ReadResult readNow(SecretStore& secrets, const std::string& key) {
    std::optional<SecretStore::ReadResult> result;
    // The store answers through a callback: result captures the answer and waitUntil spins until
    // it arrives. If it never does, the test fails and an error result "no answer" is returned
    // instead.
    secrets.read(key, [&](SecretStore::ReadResult r) { result = std::move(r); });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(SecretStore::ReadResult{std::nullopt, "no answer"});
}

std::optional<std::string> doneNow(const std::function<void(SecretStore::Done)>& start) {
    // The outer optional tells whether the callback ran at all; the inner one is the operation's
    // error, empty on success.
    std::optional<std::optional<std::string>> result;
    start([&](std::optional<std::string> e) { result = std::move(e); });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // value_or turns a missing answer into the error "no answer", so a timeout reads as a failed
    // operation.
    return result.value_or("no answer");
}

TEST_F(KeyringTest, WriteReadRemove) {
    KeychainSecretStore secrets(kService);
    const std::string key = uniqueKey();
    auto absent = readNow(secrets, key);
    // Reading an absent key is not an error: both error and value come back empty.
    EXPECT_FALSE(absent.error) << *absent.error;
    EXPECT_FALSE(absent.value);

    EXPECT_FALSE(doneNow([&](auto done) { secrets.write(key, "\"s3cr\u00e9t\"", done); }));
    const auto stored = readNow(secrets, key);
    ASSERT_TRUE(stored.value) << stored.error.value_or("");
    EXPECT_EQ(*stored.value, "\"s3cr\u00e9t\"");

    EXPECT_FALSE(doneNow([&](auto done) { secrets.remove(key, done); }));
    EXPECT_FALSE(readNow(secrets, key).value);
    // Removing a key that is already gone still reports success.
    EXPECT_FALSE(doneNow([&](auto done) { secrets.remove(key, done); }));  // nothing there
}

TEST_F(KeyringTest, TokenIsAbsentFromTheSettingsFileAfterItWasSet) {
    QTemporaryDir dir;
    const std::string key = uniqueKey();
    const std::string token = "tok-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    // Each call drives the service as the command "plugin:store|<op>" would, then blocks until the
    // answer settles and returns it.
    auto call = [](StoreService& service, const char* op, json args) {
        test::Answer answer;
        const std::string command = std::string("plugin:store|") + op;
        service.call(op, args, CallContext{command, nullptr}, answer.settle());
        return answer.wait();
    };
    {
        StoreService service(dir.path(), std::make_unique<KeychainSecretStore>(kService));
        // Listing the key under protectedKeys is what keeps its value out of config.json, as the
        // file check below shows.
        const auto rid = call(service, "load",
                              {{"path", "config.json"}, {"options", {{"protectedKeys", {key}}}}})
                             .value;
        ASSERT_TRUE(call(service, "set", {{"rid", rid}, {"key", key}, {"value", token}}).ok);
        ASSERT_TRUE(call(service, "set", {{"rid", rid}, {"key", "pairedAt"}, {"value", "now"}}).ok);
        ASSERT_TRUE(call(service, "save", {{"rid", rid}}).ok);
    }  // the exit save
    // The service has been destroyed, so the file holds only pairedAt; the token is nowhere in it.
    QFile file(QDir(dir.path()).filePath("config.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_EQ(content, "{\n  \"pairedAt\": \"now\"\n}");
    EXPECT_FALSE(content.contains(QByteArray::fromStdString(token)));

    // A later start finds the token in the credential store; unpairing removes it.
    StoreService again(dir.path(), std::make_unique<KeychainSecretStore>(kService));
    const auto rid =
        call(again, "load", {{"path", "config.json"}, {"options", {{"protectedKeys", {key}}}}})
            .value;
    // get answers a [value, found] pair; after a fresh start the token still comes back, from the
    // credential store.
    EXPECT_EQ(call(again, "get", {{"rid", rid}, {"key", key}}).value, json::array({token, true}));
    EXPECT_EQ(call(again, "delete", {{"rid", rid}, {"key", key}}).json(), "true");
    // After delete, get answers [null,false], so the entry is gone for a later load as well.
    EXPECT_EQ(call(again, "get", {{"rid", rid}, {"key", key}}).json(), "[null,false]");
}

}  // namespace
}  // namespace hw
