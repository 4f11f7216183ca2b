// The owner-only fallback file of protected values, on the real file system.
#include "services/store/secret_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "services/store/owner_only_file.h"
#include "syscall_spy.h"

namespace hw {
namespace {

namespace fs = std::filesystem;

// lstat does not follow links, so a symlink reports its own mode; on failure the test fails and
// the zeroed info gives 0.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string contentOf(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // A missing or unreadable file reads as <missing>, distinct from an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<missing>";
}

void put(const std::string& path, const std::string& content, mode_t mode) {
    // The create mode is masked by the umask, so the fchmod after it sets exactly the requested
    // mode, such as 0644 or 0620 in the refusal cases.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

// Sets the umask to 0 for its lifetime and restores the previous one on destruction, so any file
// made wider than 0600 would really come out wider.
class UmaskZero {
  public:
    UmaskZero() : previous_(::umask(0)) {}
    ~UmaskZero() { ::umask(previous_); }

  private:
    mode_t previous_;
};

class SecretFileTest : public ::testing::Test {
  protected:
    // The data folder does not exist yet: the first write makes it.
    std::string folder() const { return dir_.path().toStdString() + "/data/com.hoopwright.voru"; }
    std::string path() const { return folder() + "/" + kSecretFileName; }
    // The temporary sits beside the target as a hidden .part file; tests plant links and folders
    // at this name.
    std::string temporary() const { return folder() + "/." + kSecretFileName + ".part"; }

    QTemporaryDir dir_;
};

TEST_F(SecretFileTest, CreatedForTheOwnerAloneFromItsFirstMomentWhateverTheUmask) {
    const UmaskZero umaskZero;
    const SecretFile file(path());
    std::vector<test::CreateCall> creates;
    std::vector<std::string> changes;
    {
        const test::SyscallSpy spy;
        // store returns nullopt on success and an error text otherwise.
        ASSERT_EQ(file.store({{"deviceToken", R"("tok-1")"}}), std::nullopt);
        creates = spy.creates();
        changes = spy.permissionChanges();
    }
    // One file was ever made: the temporary one, 0600 as it was created, never through a
    // link or over something already there; no permission was changed afterwards.
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(creates[0].path, temporary());
    EXPECT_EQ(creates[0].mode, 0600u);
    // O_EXCL fails when the name exists and O_NOFOLLOW refuses a final symlink, so the create can
    // neither reuse nor follow anything planted there.
    EXPECT_EQ(creates[0].flags & (O_EXCL | O_NOFOLLOW), O_EXCL | O_NOFOLLOW);
    EXPECT_TRUE(changes.empty()) << changes.front();

    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);  // a missing data folder is made owner-only too
    EXPECT_FALSE(fs::exists(temporary()));
    // Each value is written as a JSON string, so the quotes inside "tok-1" appear escaped in the
    // file.
    EXPECT_EQ(contentOf(path()), "{\n  \"deviceToken\": \"\\\"tok-1\\\"\"\n}");

    const auto loaded = file.load();
    EXPECT_EQ(loaded.refused, std::nullopt);
    EXPECT_EQ(loaded.entries, (SecretFile::Entries{{"deviceToken", R"("tok-1")"}}));
}

TEST_F(SecretFileTest, ReplacingKeepsOwnerOnlyAndRemovalsAreKept) {
    const SecretFile file(path());
    ASSERT_EQ(file.store({{"deviceToken", "a"}}), std::nullopt);
    // A nullopt value is kept as a JSON null entry, so a removal survives a reload.
    ASSERT_EQ(file.store({{"deviceToken", std::nullopt}, {"other", "b"}}), std::nullopt);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(file.load().entries,
              (SecretFile::Entries{{"deviceToken", std::nullopt}, {"other", "b"}}));
    // Nothing left: no file left.
    ASSERT_EQ(file.store({}), std::nullopt);
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_EQ(file.load().entries, SecretFile::Entries{});
    EXPECT_EQ(file.store({}), std::nullopt);  // removing what is not there
}

TEST_F(SecretFileTest, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
    fs::create_directories(folder());
    const std::string elsewhere = dir_.path().toStdString() + "/elsewhere";
    put(elsewhere, "untouched", 0644);
    // The link points at a 0644 file outside the folder; the write must change neither its content
    // nor its mode and still land at path.
    fs::create_symlink(elsewhere, temporary());
    ASSERT_EQ(SecretFile(path()).store({{"deviceToken", "t"}}), std::nullopt);
    EXPECT_EQ(contentOf(elsewhere), "untouched");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
    EXPECT_EQ(SecretFile(path()).load().entries, (SecretFile::Entries{{"deviceToken", "t"}}));
}

TEST_F(SecretFileTest, AFileThatCannotBeTrustedIsRefusedUnreadAndReplacedByTheNextWrite) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* refused;
    };
    // Well-formed and owner-only content, so each case fails only on the property its make sets
    // up.
    const std::string token = R"({"deviceToken": "\"tok\""})";
    const std::string elsewhere = dir_.path().toStdString() + "/elsewhere.json";
    const std::vector<Case> cases = {
        {"readable by others", [&](auto& p) { put(p, token, 0644); },
         "other users may read or change it (mode 0644)"},
        {"writable by the group", [&](auto& p) { put(p, token, 0620); },
         "other users may read or change it (mode 0620)"},
        {"a link", [&](auto& p) { put(elsewhere, token, 0600), fs::create_symlink(elsewhere, p); },
         "it is a link"},
        {"a folder", [](auto& p) { fs::create_directory(p); }, "it is not a regular file"},
        {"a pipe", [](auto& p) { ::mkfifo(p.c_str(), 0600); }, "it is not a regular file"},
        {"not JSON", [](auto& p) { put(p, "{\"deviceToken\": \"to", 0600); },
         "it does not hold a JSON object"},
        {"not an object", [](auto& p) { put(p, "[\"tok\"]", 0600); },
         "it does not hold a JSON object"},
        {"a member of another kind", [](auto& p) { put(p, R"({"deviceToken": 7})", 0600); },
         "it holds a member that is neither a text nor null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh folder with elsewhere.json removed, so a previous case's
        // link, fifo or folder cannot affect it.
        fs::remove_all(folder());
        fs::remove(elsewhere);
        fs::create_directories(folder());
        c.make(path());
        const SecretFile file(path());
        const auto loaded = file.load();
        // A refused file loads as no entries, and the mode is quoted in octal in the reason.
        EXPECT_EQ(loaded.refused, std::optional<std::string>(c.refused));
        EXPECT_TRUE(loaded.entries.empty());
        if (std::string(c.name) == "a folder") continue;  // nothing replaces a folder
        // In every case but the folder, a store replaces the refused file with an owner-only one
        // that loads cleanly.
        ASSERT_EQ(file.store({{"deviceToken", "new"}}), std::nullopt);
        EXPECT_EQ(modeOf(path()), 0600u);
        EXPECT_EQ(file.load().entries, (SecretFile::Entries{{"deviceToken", "new"}}));
    }
}

TEST_F(SecretFileTest, AFileOfAnotherUserIsRefused) {
    // Giving the file to uid and gid 65534 needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    fs::create_directories(folder());
    put(path(), R"({"deviceToken": "planted"})", 0600);
    ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(SecretFile(path()).load().refused,
              std::optional<std::string>("it belongs to another user"));
}

TEST_F(SecretFileTest, AFailedWriteLeavesThePreviousFileWhole) {
    const SecretFile file(path());
    ASSERT_EQ(file.store({{"deviceToken", "kept"}}), std::nullopt);
    // A folder at the temporary name makes the exclusive create fail.
    fs::create_directory(temporary());  // the temporary name cannot be made
    const auto error = file.store({{"deviceToken", "lost"}});
    ASSERT_TRUE(error);
    // The error starts with the temporary path and a colon and includes the os error number.
    EXPECT_EQ(error->rfind(temporary() + ": ", 0), 0u) << *error;
    EXPECT_NE(error->find("(os error "), std::string::npos) << *error;
    // The earlier content survives the failed store.
    EXPECT_EQ(file.load().entries, (SecretFile::Entries{{"deviceToken", "kept"}}));
}

}  // namespace
}  // namespace hw
