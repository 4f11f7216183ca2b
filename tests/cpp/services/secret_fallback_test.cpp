// The store's protected keys on a real session bus whose Secret Service cannot be used, and
// one that appears later. Each suite runs inside its scenario of secret-service-scenario.sh
// (HW_SECRET_SCENARIO names it), through the same composition the program uses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "qt_test_support.h"
#include "services/store/fallback_secret_store.h"
#include "services/store/keychain_secret_store.h"
#include "services/store/store_service.h"

namespace hw {
namespace {

using nlohmann::json;

const std::string kService = "com.hoopwright.voru.tests";

class SecretFallback : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string suite =
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        if (qEnvironmentVariable("HW_SECRET_SCENARIO").toStdString() != scenarioOf(suite)) {
            GTEST_SKIP() << "runs in secret-service-scenario.sh " << scenarioOf(suite);
        }
        previousUmask_ = ::umask(0);  // nothing may come out wider than it was asked for
        start();
    }
    void TearDown() override {
        service_.reset();
        ::umask(previousUmask_);
    }

    static std::string scenarioOf(const std::string& suite) {
        if (suite == "NoSecretService") return "none";
        if (suite == "NoDefaultCollection") return "no-default";
        if (suite == "LockedCollection") return "locked";
        return "later";
    }

    // A new program start over the same data folder.
    void start() {
        service_.reset();
        service_ = std::make_unique<StoreService>(
            dir_.path(), systemSecretStore(dir_.path().toStdString(), kService));
        rid_ = call("load",
                    {{"path", "config.json"},
                     {"options",
                      {{"autoSave", false}, {"protectedKeys", {"deviceToken", "otherToken"}}}}})
                   .value;
    }

    CallResult call(const char* operation, json args) {
        test::Answer answer;
        const std::string command = std::string("plugin:store|") + operation;
        if (args.contains("key") || std::string(operation) == "save") args["rid"] = rid_;
        service_->call(operation, args, CallContext{command, nullptr}, answer.settle());
        return answer.wait(std::chrono::seconds(20));
    }

    std::string secretFile() const {
        return QDir(dir_.path()).filePath(kSecretFileName).toStdString();
    }
    QByteArray contentOf(const std::string& path) const {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    unsigned secretFileMode() const {
        struct stat info {};
        return ::stat(secretFile().c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // What the credential store itself holds under `key`.
    std::optional<std::string> inCredentialStore(const std::string& key) {
        KeychainSecretStore keychain(QString::fromStdString(kService));
        std::optional<SecretStore::ReadResult> read;
        keychain.read(key, [&](SecretStore::ReadResult r) { read = std::move(r); });
        EXPECT_TRUE(test::waitUntil([&] { return read.has_value(); }));
        EXPECT_FALSE(read && read->error) << *read->error;
        return read ? read->value : std::nullopt;
    }

    // Pairs, checks where the token went, starts again, unpairs: the whole life of a token
    // while the credential store cannot be used.
    void keptInTheFileThroughAStartAndUnpaired(const std::string& why) {
        ASSERT_TRUE(call("set", {{"key", "deviceToken"}, {"value", "tok-FILE"}}).ok);
        ASSERT_TRUE(call("set", {{"key", "pairedAt"}, {"value", "now"}}).ok);
        ASSERT_TRUE(call("save", json::object()).ok);
        EXPECT_EQ(secretFileMode(), 0600u);
        EXPECT_TRUE(contentOf(secretFile()).contains("tok-FILE"));
        const auto settings = contentOf(QDir(dir_.path()).filePath("config.json").toStdString());
        EXPECT_EQ(settings, "{\n  \"pairedAt\": \"now\"\n}");
        EXPECT_EQ(call("secret_location", {{"key", "deviceToken"}}).value,
                  secretFile() + " (credential store unavailable: " + why + ")");

        start();
        EXPECT_EQ(call("get", {{"key", "deviceToken"}}).json(), R"(["tok-FILE",true])");

        EXPECT_EQ(call("delete", {{"key", "deviceToken"}}).json(), "true");
        EXPECT_EQ(call("get", {{"key", "deviceToken"}}).json(), "[null,false]");
        EXPECT_FALSE(contentOf(secretFile()).contains("tok-FILE"));
        EXPECT_EQ(secretFileMode(), 0600u);
        start();
        EXPECT_EQ(call("get", {{"key", "deviceToken"}}).json(), "[null,false]");
    }

    QTemporaryDir dir_;
    std::unique_ptr<StoreService> service_;
    json rid_;
    mode_t previousUmask_ = 0;
};

using NoSecretService = SecretFallback;
using NoDefaultCollection = SecretFallback;
using LockedCollection = SecretFallback;
using SecretServiceAppearsLater = SecretFallback;

TEST_F(NoSecretService, TokenKeptInTheOwnerOnlyFile) {
    keptInTheFileThroughAStartAndUnpaired(
        "The name org.freedesktop.secrets was not provided by any .service files");
}

TEST_F(NoDefaultCollection, TokenKeptInTheOwnerOnlyFileWithoutAskingForAKeyring) {
    keptInTheFileThroughAStartAndUnpaired("there is no default collection");
    EXPECT_EQ(inCredentialStore("deviceToken"), std::nullopt);
}

TEST_F(LockedCollection, TokenKeptInTheOwnerOnlyFileWithoutAPasswordPrompt) {
    keptInTheFileThroughAStartAndUnpaired(
        "the default collection is locked and does not unlock without a password prompt");
}

TEST_F(SecretServiceAppearsLater, TheTokenMovesIntoItAndLeavesTheFile) {
    ASSERT_TRUE(call("set", {{"key", "deviceToken"}, {"value", "tok-READ"}}).ok);
    ASSERT_TRUE(call("set", {{"key", "otherToken"}, {"value", "tok-SAVE"}}).ok);
    ASSERT_TRUE(contentOf(secretFile()).contains("tok-READ"));

    // The keyring daemon refuses to work under the test's umask of 0.
    QProcess keyring;
    const mode_t testUmask = ::umask(022);
    keyring.start(qEnvironmentVariable("HW_START_KEYRING"), {"start-keyring"});
    const bool started = keyring.waitForFinished(20'000);
    ::umask(testUmask);
    ASSERT_TRUE(started);
    ASSERT_EQ(keyring.exitCode(), 0) << keyring.readAllStandardError().toStdString();

    // The next read moves it: into the credential store, out of the file.
    start();
    EXPECT_EQ(call("get", {{"key", "deviceToken"}}).json(), R"(["tok-READ",true])");
    EXPECT_EQ(inCredentialStore("deviceToken"), R"("tok-READ")");
    EXPECT_FALSE(contentOf(secretFile()).contains("tok-READ"));
    EXPECT_EQ(call("secret_location", {{"key", "deviceToken"}}).value, "system credential store");

    // The next save of the other one moves it too; nothing is left in the file.
    ASSERT_TRUE(call("set", {{"key", "otherToken"}, {"value", "tok-NEWER"}}).ok);
    EXPECT_EQ(inCredentialStore("otherToken"), R"("tok-NEWER")");
    EXPECT_EQ(contentOf(secretFile()), "<missing>");

    // Unpairing removes it from the credential store; the file stays gone.
    EXPECT_EQ(call("delete", {{"key", "deviceToken"}}).json(), "true");
    EXPECT_EQ(inCredentialStore("deviceToken"), std::nullopt);
    EXPECT_EQ(call("get", {{"key", "deviceToken"}}).json(), "[null,false]");
    EXPECT_EQ(contentOf(secretFile()), "<missing>");
}

}  // namespace
}  // namespace hw
