// The credential store with its owner-only fallback file: a store in memory that can be made
// unusable or failing, and the real file in a temporary data folder.
#include "services/store/fallback_secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <map>
#include <set>

#include "memory_secret_store.h"
#include "qt_test_support.h"

namespace hw {
namespace {

using Entries = SecretFile::Entries;

// Answers later, from the event loop, as the real check does.
class SwitchedCheck : public CredentialStoreCheck {
  public:
    void check(Done done) override {
        ++checks;
        QTimer::singleShot(0, [done = std::move(done), unusable = unusable] { done(unusable); });
    }
    void holds(const std::string& key, HoldsDone done) override {
        QTimer::singleShot(0, [done = std::move(done), held = held.contains(key)] { done(held); });
    }
    std::optional<std::string> unusable;
    std::set<std::string> held;  // keys the store holds while it cannot be used
    int checks = 0;
};

class FallbackSecretStoreTest : public ::testing::Test {
  protected:
    FallbackSecretStoreTest()
        : file_(dir_.path().toStdString() + "/" + kSecretFileName),
          memory_(new test::MemorySecretStore),
          check_(new SwitchedCheck),
          secrets_(std::unique_ptr<SecretStore>(memory_),
                   std::unique_ptr<CredentialStoreCheck>(check_), file_) {
        // What the fallback file held as each write to the store began.
        memory_->beforeWrite = [this] { seen_.push_back(file_.load().entries); };
    }

    SecretStore::ReadResult read(const std::string& key = "deviceToken") {
        std::optional<SecretStore::ReadResult> result;
        secrets_.read(key, [&](SecretStore::ReadResult r) { result = std::move(r); });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or(SecretStore::ReadResult{std::nullopt, "no answer"});
    }
    std::optional<std::string> write(const std::string& secret) {
        return done([&](auto d) { secrets_.write("deviceToken", secret, d); });
    }
    std::optional<std::string> remove() {
        return done([&](auto d) { secrets_.remove("deviceToken", d); });
    }
    std::string locate() {
        std::optional<std::string> place;
        secrets_.locate("deviceToken", [&](std::string p) { place = std::move(p); });
        EXPECT_TRUE(test::waitUntil([&] { return place.has_value(); }));
        return place.value_or("no answer");
    }
    std::optional<std::string> done(const std::function<void(SecretStore::Done)>& start) {
        std::optional<std::optional<std::string>> result;
        start([&](std::optional<std::string> e) { result = std::move(e); });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return result.value_or("no answer");
    }
    Entries fileEntries() const { return file_.load().entries; }
    std::string unavailablePlace(const std::string& why) const {
        return file_.path() + " (credential store unavailable: " + why + ")";
    }

    QTemporaryDir dir_;
    SecretFile file_;
    test::MemorySecretStore* memory_;
    std::vector<Entries> seen_;
    SwitchedCheck* check_;
    FallbackSecretStore secrets_;
};

constexpr char kNoService[] =
    "The name org.freedesktop.secrets was not provided by any .service files";

TEST_F(FallbackSecretStoreTest, UsableStoreKeepsEverythingAndTheFileStaysAbsent) {
    EXPECT_EQ(write("\"tok\""), std::nullopt);
    EXPECT_EQ(memory_->values.at("deviceToken"), "\"tok\"");
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(locate(), "system credential store");
    EXPECT_EQ(remove(), std::nullopt);
    EXPECT_TRUE(memory_->values.empty());
    EXPECT_EQ(read().value, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
}

TEST_F(FallbackSecretStoreTest, UnusableStoreKeepsTheTokenInTheOwnerOnlyFile) {
    check_->unusable = kNoService;
    EXPECT_EQ(write("\"tok\""), std::nullopt);
    EXPECT_TRUE(memory_->values.empty());
    EXPECT_TRUE(seen_.empty());  // the store is not even asked
    EXPECT_EQ(fileEntries(), (Entries{{"deviceToken", "\"tok\""}}));
    struct stat info {};
    ASSERT_EQ(::stat(file_.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(read("other").value, std::nullopt);
    EXPECT_EQ(locate(), unavailablePlace(kNoService));
}

TEST_F(FallbackSecretStoreTest, TheStoreAppearingLaterTakesTheTokenOnTheNextRead) {
    check_->unusable = kNoService;
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    memory_->values["deviceToken"] = "\"older\"";  // what it held before it went away

    check_->unusable.reset();
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(memory_->values.at("deviceToken"), "\"tok\"");
    // Written to the store while the file still held it, and only then removed.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], (Entries{{"deviceToken", "\"tok\""}}));
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
    EXPECT_EQ(locate(), "system credential store");
}

TEST_F(FallbackSecretStoreTest, TheStoreAppearingLaterTakesTheTokenOnTheNextSave) {
    check_->unusable = kNoService;
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    check_->unusable.reset();
    EXPECT_EQ(write("\"newer\""), std::nullopt);
    EXPECT_EQ(memory_->values.at("deviceToken"), "\"newer\"");
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], (Entries{{"deviceToken", "\"tok\""}}));
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
}

TEST_F(FallbackSecretStoreTest, AMoveThatFailsLosesNothing) {
    check_->unusable = kNoService;
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    check_->unusable.reset();
    memory_->failure = "Cannot create an item in a locked collection";
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(fileEntries(), (Entries{{"deviceToken", "\"tok\""}}));
    EXPECT_EQ(locate(), file_.path() +
                            " (moving it to the system credential store failed: Cannot create an "
                            "item in a locked collection)");
    // A save that the store refuses is the save's failure; the file keeps the older token.
    EXPECT_EQ(write("\"newer\""), "Cannot create an item in a locked collection");
    EXPECT_EQ(fileEntries(), (Entries{{"deviceToken", "\"tok\""}}));

    memory_->failure.reset();
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(memory_->values.at("deviceToken"), "\"tok\"");
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
}

TEST_F(FallbackSecretStoreTest, UnpairingWhileTheStoreIsUnusableKeepsItsOlderTokenFromComingBack) {
    memory_->values["deviceToken"] = "\"old\"";  // saved while the store was usable
    check_->unusable = "the default collection is locked";
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    EXPECT_EQ(remove(), std::nullopt);
    EXPECT_EQ(fileEntries(), (Entries{{"deviceToken", std::nullopt}}));
    EXPECT_EQ(read().value, std::nullopt);

    check_->unusable.reset();  // unlocked again
    EXPECT_EQ(read().value, std::nullopt);
    EXPECT_TRUE(memory_->values.empty());
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
}

TEST_F(FallbackSecretStoreTest, UnpairingWithAUsableStoreRemovesItFromBoth) {
    check_->unusable = kNoService;
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    check_->unusable.reset();
    memory_->values["deviceToken"] = "\"older\"";
    EXPECT_EQ(remove(), std::nullopt);
    EXPECT_TRUE(memory_->values.empty());
    EXPECT_FALSE(std::filesystem::exists(file_.path()));

    // A store that fails to remove fails the removal; the file's entry stays.
    check_->unusable = kNoService;
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    check_->unusable.reset();
    memory_->failure = "Access to keychain denied";
    EXPECT_EQ(remove(), "Access to keychain denied");
    EXPECT_EQ(fileEntries(), (Entries{{"deviceToken", "\"tok\""}}));
}

// A keyring locked by the session while the station is paired: the token is still there, it
// just cannot be read now. Never "no token", which would forget the pairing.
TEST_F(FallbackSecretStoreTest, ATokenInAStoreLockedMeanwhileIsAReadFailureUntilItUnlocks) {
    ASSERT_EQ(write("\"tok\""), std::nullopt);
    check_->unusable = "the default collection is locked";
    check_->held = {"deviceToken"};
    const auto locked = read();
    EXPECT_EQ(locked.value, std::nullopt);
    EXPECT_EQ(locked.error,
              "deviceToken is kept in the system credential store, which cannot be used now: "
              "the default collection is locked");
    EXPECT_EQ(locate(), "system credential store (cannot be used now: the default collection is "
                        "locked)");
    EXPECT_FALSE(std::filesystem::exists(file_.path())) << "the file is no reason to forget it";

    // A store that holds nothing under the key is read as none, as before.
    EXPECT_EQ(read("otherToken").error, std::nullopt);

    check_->unusable.reset();  // unlocked again
    check_->held.clear();
    EXPECT_EQ(read().value, "\"tok\"");
    EXPECT_EQ(read().error, std::nullopt);
}

TEST_F(FallbackSecretStoreTest, AStoreThatFailsToReadIsReportedNotTakenForNoToken) {
    memory_->failure = "Unknown error";
    EXPECT_EQ(read().error, "Unknown error");
}

TEST_F(FallbackSecretStoreTest, AFileThatCannotBeTrustedIsNotUsedAndTheLocationSaysSo) {
    {
        QFile planted(QString::fromStdString(file_.path()));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write(R"({"deviceToken": "\"leaked\""})");
    }
    ::chmod(file_.path().c_str(), 0644);
    check_->unusable = kNoService;
    EXPECT_EQ(read().value, std::nullopt);
    EXPECT_EQ(locate(), file_.path() + " (credential store unavailable: " + kNoService +
                            "; the file found there was not used: other users may read or "
                            "change it (mode 0644))");

    check_->unusable.reset();
    EXPECT_EQ(locate(), "system credential store (" + file_.path() +
                            " was not used: other users may read or change it (mode 0644))");
    // The next save replaces it: into the store, and the untrusted file goes.
    EXPECT_EQ(write("\"tok\""), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file_.path()));
    EXPECT_EQ(locate(), "system credential store");
}

TEST_F(FallbackSecretStoreTest, AFileThatCannotBeWrittenFailsTheSaveWithBothReasons) {
    check_->unusable = kNoService;
    std::filesystem::create_directory(file_.path());  // a folder where the file would go
    const auto error = write("\"tok\"");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(std::string("credential store unavailable: ") + kNoService + "; ", 0),
              0u)
        << *error;
}

}  // namespace
}  // namespace hw
