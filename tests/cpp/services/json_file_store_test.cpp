/*
 * Tests the JSON key-value store against real files in a fresh temporary folder. Each test opens a
 * store on a path, sets or erases keys and saves. It then either compares the exact bytes on disk
 * or reopens the path and reads the keys back. The fixture helpers read and write the file
 * directly, so tests can check the layout byte for byte and plant broken content before opening.
 * As the tests assert, save() yields a falsy value on success and a truthy one on failure.
 * InterruptedSave first saves a small known file, then cuts a later save short in a child process
 * and checks the old file survives.
 */
#include "services/store/json_file_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

namespace hw {
namespace {

using nlohmann::json;

class JsonFileStoreTest : public ::testing::Test {
  protected:
    // Every helper resolves names inside dir_, so each test works in its own folder, which the
    // QTemporaryDir removes when the fixture is destroyed.
    QString path(const QString& name = "config.json") const { return dir_.filePath(name); }

    QByteArray read(const QString& name = "config.json") const {
        QFile file(path(name));
        // Returns the marker "<missing>" rather than empty bytes, so a missing file never compares
        // equal to an empty or "{}" expectation.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void write(const QByteArray& bytes, const QString& name = "config.json") const {
        QFile file(path(name));
        // ASSERT_TRUE inside a void helper only returns from the helper; the calling test carries
        // on even if the file could not be opened.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir_;
};

TEST_F(JsonFileStoreTest, FileLayoutByteForByte) {
    auto store = JsonFileStore::open(path());
    store.set("serverUrl", "http://localhost:3030");
    store.set("targetDir", "E:\\Designs");
    store.set("manifest:E:\\Designs", json{{"it-1", "Ros\u00e9 \u2013 \u201eDahlie\u201c.pes"},
                                           {"it-2", "cap\"quote.dst"}});
    store.set("manifest:D:\\", json::object());
    store.set("printLabelsHere", false);
    store.set("machineName", "Stickmaschine \u00dc");
    store.set("pairedAt", nullptr);
    store.set("note", "line\nbreak\ttab\x01");
    // Keys were set in no particular order, yet the expected file below lists them sorted.
    ASSERT_FALSE(store.save());

    const QByteArray expected = R"({
  "machineName": "Stickmaschine )"
                                "\u00dc"
                                R"(",
  "manifest:D:\\": {},
  "manifest:E:\\Designs": {
    "it-1": "Ros)"
                                "\u00e9 \u2013 \u201e"
                                R"(Dahlie)"
                                "\u201c"
                                R"(.pes",
    "it-2": "cap\"quote.dst"
  },
  "note": "line\nbreak\ttab\u0001",
  "pairedAt": null,
  "printLabelsHere": false,
  "serverUrl": "http://localhost:3030",
  "targetDir": "E:\\Designs"
})";
    EXPECT_EQ(read().toStdString(), expected.toStdString());
    // The file ends right after the closing brace, with no trailing newline.
    EXPECT_FALSE(read().endsWith('\n'));
}

TEST_F(JsonFileStoreTest, EmptyStoreIsBraces) {
    // A store that never got a key still saves a file, and that file holds exactly the two bytes
    // {}, not nothing.
    ASSERT_FALSE(JsonFileStore::open(path()).save());
    EXPECT_EQ(read(), "{}");
}

TEST_F(JsonFileStoreTest, OpeningCreatesNoFileAndSavingCreatesTheFolders) {
    const QString nested = dir_.filePath("a/b/config.json");
    auto store = JsonFileStore::open(nested);
    // Opening only reads and creates nothing. The file, and the missing a/b folders above it,
    // appear only once save() runs.
    EXPECT_FALSE(QFile::exists(nested));
    store.set("k", 1);
    ASSERT_FALSE(store.save());
    EXPECT_TRUE(QFile::exists(nested));
}

TEST_F(JsonFileStoreTest, WhatWasSavedIsReadBack) {
    auto store = JsonFileStore::open(path());
    store.set("targetDir", "C:\\Users\\J\u00fcrgen\\Stick\u00e9");
    store.set("manifest:C:\\", json{{"42", "a.pes"}});
    ASSERT_FALSE(store.save());
    const auto again = JsonFileStore::open(path());
    ASSERT_TRUE(again.find("targetDir"));
    EXPECT_EQ(*again.find("targetDir"), "C:\\Users\\J\u00fcrgen\\Stick\u00e9");
    // dump() without indentation shows that the nested value came back as an object, not as a
    // string.
    EXPECT_EQ(again.find("manifest:C:\\")->dump(), R"({"42":"a.pes"})");
    EXPECT_FALSE(again.find("missing"));
}

TEST_F(JsonFileStoreTest, UnreadableFileOpensEmptyAndIsReplacedAtTheNextSave) {
    // Each input is unusable in a different way: a cut-off object, an array, empty text, a bare
    // string, null, raw bytes with an embedded NUL (the explicit length 10 keeps the bytes after
    // it), and two objects back to back.
    for (const QByteArray& broken :
         {QByteArray("{\"serverUrl\": \"http://x\""), QByteArray("[1, 2]"), QByteArray(""),
          QByteArray("\"text\""), QByteArray("null"), QByteArray("\xff\xfe\x00garbage", 10),
          QByteArray("{\"a\": 1} {\"b\": 2}")}) {
        write(broken);
        auto store = JsonFileStore::open(path());
        // Streaming the broken bytes into the message shows which input failed.
        EXPECT_FALSE(store.find("serverUrl")) << broken.toStdString();
        EXPECT_EQ(store.serialize(), "{}") << broken.toStdString();
        store.set("machineId", "m1");
        ASSERT_FALSE(store.save());
        // The save replaces the broken content entirely instead of merging with it.
        EXPECT_EQ(read(), "{\n  \"machineId\": \"m1\"\n}");
    }
}

TEST_F(JsonFileStoreTest, EraseReportsWhetherTheKeyExisted) {
    auto store = JsonFileStore::open(path());
    store.set("a", 1);
    // erase returns true only when it removed an entry, so erasing the same key a second time
    // returns false.
    EXPECT_TRUE(store.erase("a"));
    EXPECT_FALSE(store.erase("a"));
}

class InterruptedSave : public JsonFileStoreTest {
  protected:
    // Every InterruptedSave test starts from a saved two-key file whose exact bytes are kept in
    // oldBytes_ for the comparison after the failed save.
    void SetUp() override {
        auto old = JsonFileStore::open(path());
        old.set("serverUrl", "http://localhost:3030");
        old.set("manifest:E:\\", json{{"1", "a.pes"}});
        ASSERT_FALSE(old.save());
        oldBytes_ = read();
    }

    // A store whose next save is much larger than what the process may still write.
    JsonFileStore bigStore() const {
        auto store = JsonFileStore::open(path());
        // The 64 KiB filler makes the serialized file far larger than the 4096-byte limit the
        // tests set, so the write cannot complete.
        store.set("manifest:F:\\", json{{"filler", std::string(64 * 1024, 'x')}});
        return store;
    }

    static void limitFileSize(rlim_t bytes) {
        // Both soft and hard limits drop to the same value, so the lowered limit cannot be raised
        // again. It is only ever called inside the death-test child, leaving the test process
        // unaffected.
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    QByteArray oldBytes_;
};

TEST_F(InterruptedSave, ACrashMidWriteLeavesTheOldFileWhole) {
    // Fast style forks and runs the block in a child process, so the lowered limit and the crash
    // stay out of the test process.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            auto store = bigStore();
            limitFileSize(4096);  // the process dies (SIGXFSZ) in the middle of the write
            (void)store.save();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGXFSZ), "");
    // The child died mid-write, yet the target still holds exactly the old bytes, reopens with the
    // old keys and lacks the new one.
    EXPECT_EQ(read(), oldBytes_);
    const auto reopened = JsonFileStore::open(path());
    EXPECT_EQ(*reopened.find("serverUrl"), "http://localhost:3030");
    EXPECT_FALSE(reopened.find("manifest:F:\\"));
}

TEST_F(InterruptedSave, AFailedWriteReportsAndLeavesNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // With SIGXFSZ ignored, the oversized write fails with an error instead of killing the child.
    // The child exits with 3 when save reports failure and 4 when it claims success, so only a
    // reported failure passes.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);  // the write fails (file too large) instead
            auto store = bigStore();
            limitFileSize(4096);
            std::_Exit(store.save() ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(read(), oldBytes_);
    // The folder holds only config.json, so whatever the failed save was writing has been removed
    // rather than left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"config.json"});
}

}  // namespace
}  // namespace hw
