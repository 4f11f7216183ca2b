// The four file commands on this system's file system, through the handler as the page
// calls them.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "native/native_commands.h"
#include "recording_print_backend.h"
#include "test_support.h"

namespace hw::native {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchFolder;
using testing::write_text;

class FileCommands : public ::testing::Test {
  protected:
    // Lets tests write arguments as JSON objects; call_text takes raw text for cases a JSON object
    // would not produce.
    NativeAnswer call(const std::string& name, const nlohmann::json& args) const {
        return call_text(name, args.dump());
    }
    // Each call must be handled (handle returns true) and answered exactly once.
    NativeAnswer call_text(const std::string& name, const std::string& args) const {
        NativeAnswer answer = NativeAnswer::failed("no answer");
        int replies = 0;
        EXPECT_TRUE(handler_.handle(name, args, [&](NativeAnswer given) {
            ++replies;
            answer = std::move(given);
        }));
        EXPECT_EQ(replies, 1);
        return answer;
    }
    NativeAnswer write(const std::string& path, const std::string& content) const {
        // The path goes through nlohmann's dump so quotes and a NUL character are escaped in the
        // JSON text.
        return call_text("write_file", R"({"path":)" + nlohmann::json(path).dump() + R"(,"data":)" +
                                           testing::byte_array_json(testing::bytes_of(content)) +
                                           "}");
    }
    bool file_exists(const std::string& path) const {
        // get<bool>() throws if the answer holds no boolean, so a failed existence test shows up
        // as an error, not as false.
        return call("file_exists", {{"path", path}}).value.get<bool>();
    }
    bool dir_exists(const std::string& path) const {
        return call("dir_exists", {{"path", path}}).value.get<bool>();
    }

    ScratchFolder folder_;
    // A recording backend, since none of these commands prints.
    NativeCommandHandler handler_{std::make_shared<testing::RecordingPrintBackend>()};
};

TEST_F(FileCommands, WriteCreatesOrReplacesTheWholeFile) {
    const std::string target = folder_ / "design.pes";

    EXPECT_TRUE(write(target, "a long first design").ok);
    EXPECT_EQ(read_file(target), "a long first design");

    // The shorter content must replace the whole file; a size of 5 shows no tail of the old
    // 19-byte content is left.
    const auto answer = write(target, "short");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(read_file(target), "short");
    EXPECT_EQ(fs::file_size(target), 5u);

    EXPECT_TRUE(write(target, "").ok);
    EXPECT_EQ(fs::file_size(target), 0u);
    // The scratch folder must hold only the target, with no temporary file left beside it.
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"design.pes"}) << "a temporary file stayed";
}

TEST_F(FileCommands, WriteKeepsTheReplacedFilesPermissions) {
    const std::string target = folder_ / "design.pes";
    write_text(target, "old");
    ::chmod(target.c_str(), 0640);
    ASSERT_TRUE(write(target, "new").ok);
    struct stat info {};
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Files that look like a write's temporary file are someone's: an operator's own file, or the
// design of another order whose name happens to end in ".part".
TEST_F(FileCommands, WriteNeverTouchesAFileItDidNotCreate) {
    // Both names have the shape of a write's temporary file, one for design.pes and one for b.pes;
    // the writes below must neither overwrite nor delete them.
    write_text(folder_ / ".design.pes.part", "the operator's notes");
    write_text(folder_ / ".b.pes.part", "the design of an order named .b.pes.part");
    ASSERT_TRUE(write(folder_ / "design.pes", "whole").ok);
    ASSERT_TRUE(write(folder_ / "b.pes", "another").ok);
    EXPECT_EQ(read_file(folder_ / "design.pes"), "whole");
    EXPECT_EQ(read_file(folder_ / ".design.pes.part"), "the operator's notes");
    EXPECT_EQ(read_file(folder_ / ".b.pes.part"), "the design of an order named .b.pes.part");
    EXPECT_EQ(folder_.names(),
              (std::vector<std::string>{".b.pes.part", ".design.pes.part", "b.pes", "design.pes"}));
}

// On common Linux file systems a name may be at most 255 bytes, so a write must not need a longer
// name than the target's own to succeed.
TEST_F(FileCommands, WriteTakesTheLongestNamesTheFolderAllows) {
    for (const std::size_t length : {250u, 254u, 255u}) {
        // The name is exactly `length` bytes long: for 255 it is 251 'n' characters and ".pes".
        const std::string name = std::string(length - 4, 'n') + ".pes";
        const auto answer = write(folder_ / name, "design");
        EXPECT_TRUE(answer.ok) << length << ": " << answer.failure;
        EXPECT_EQ(read_file(folder_ / name), "design");
    }
    EXPECT_EQ(folder_.names().size(), 3u) << "a temporary file stayed";
}

TEST_F(FileCommands, WriteIntoAMissingFolderCreatesNothing) {
    // The failure text repeats the path exactly as sent, doubled and trailing separators and
    // blanks included.
    for (const std::string& path : {folder_ / "missing/design.pes",
                                    folder_ / "missing//design.pes ", folder_ / "a/b/c.dst"}) {
        const auto answer = write(path, "data");
        EXPECT_FALSE(answer.ok);
        // Failures have the form "<path as sent>: <system error text> (os error <errno>)".
        EXPECT_EQ(answer.failure, path + ": No such file or directory (os error 2)");
    }
    // Nothing was created in the scratch folder, not even the missing parent folders.
    EXPECT_TRUE(folder_.names().empty());
}

TEST_F(FileCommands, WriteToAFolderFailsAndLeavesItAlone) {
    fs::create_directory(folder_.path() / "machine");
    write_text(folder_.path() / "machine" / "kept.pes", "kept");
    for (const std::string& path :
         {folder_ / "machine", folder_ / "machine/", folder_ / "machine/."}) {
        const auto answer = write(path, "data");
        EXPECT_FALSE(answer.ok);
        // All three spellings name the folder and fail with EISDIR, number 21.
        EXPECT_EQ(answer.failure, path + ": Is a directory (os error 21)");
    }
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"machine"});
    EXPECT_EQ(read_file(folder_.path() / "machine" / "kept.pes"), "kept");
    // The folder's only entry is still kept.pes, so no temporary file was left inside it.
    EXPECT_EQ(fs::directory_iterator(folder_.path() / "machine")->path().filename(), "kept.pes");
}

TEST_F(FileCommands, WriteBelowAFileFails) {
    write_text(folder_ / "plain", "x");
    const auto answer = write(folder_ / "plain/design.pes", "data");
    // A path below a plain file fails with ENOTDIR, number 20.
    EXPECT_EQ(answer.failure, (folder_ / "plain/design.pes") + ": Not a directory (os error 20)");
}

TEST_F(FileCommands, WriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
    fs::create_directory(folder_.path() / "real");
    write_text(folder_.path() / "real" / "design.pes", "old");
    fs::create_symlink(folder_.path() / "real" / "design.pes", folder_.path() / "link.pes");

    // Writing through the link must change the file it points to, not replace the link with a
    // plain file.
    ASSERT_TRUE(write(folder_ / "link.pes", "new").ok);
    EXPECT_TRUE(fs::is_symlink(folder_.path() / "link.pes"));
    EXPECT_EQ(read_file(folder_.path() / "real" / "design.pes"), "new");
    // No temporary file stayed beside the link.
    EXPECT_EQ(folder_.names(), (std::vector<std::string>{"link.pes", "real"}));
}

// A disk that fills up during the write: the machine must still find the old design whole.
TEST_F(FileCommands, WriteThatRunsOutOfRoomLeavesTheOldFileWhole) {
    const fs::path disk = folder_.path() / "disk";
    fs::create_directory(disk);
    // Mounting a 64 KiB tmpfs needs privileges, so elsewhere the test is skipped.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    // Lazy detach on scope exit unmounts even when an ASSERT returns early.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string target = (disk / "design.pes").string();
    // 10,000 bytes fit in the 64 KiB disk; the 200,000 byte write below cannot.
    const std::string old_design(10'000, 'o');
    ASSERT_TRUE(write(target, old_design).ok);

    const auto answer = write(target, std::string(200'000, 'n'));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.failure, target + ": No space left on device (os error 28)");
    // The failed write left the previous content whole and in place.
    EXPECT_EQ(read_file(target), old_design);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"design.pes"}) << "the temporary file stayed";
}

// Removing something that is not there counts as done: the file just removed, a path under a
// missing folder, a path below a plain file, and an empty path all answer success with a null
// value.
TEST_F(FileCommands, RemoveDeletesAndCountsAMissingPathAsDone) {
    const std::string target = folder_ / "design.pes";
    write_text(target, "x");
    EXPECT_EQ(call("remove_file", {{"path", target}}).value, nullptr);
    EXPECT_FALSE(fs::exists(target));

    write_text(folder_ / "plain", "x");
    for (const std::string& path :
         {target, folder_ / "missing/design.pes", folder_ / "plain/below", std::string()}) {
        const auto answer = call("remove_file", {{"path", path}});
        EXPECT_TRUE(answer.ok) << path << ": " << answer.failure;
        EXPECT_EQ(answer.value, nullptr);
    }
}

TEST_F(FileCommands, RemoveOfAFolderFailsWithThePath) {
    fs::create_directory(folder_.path() / "machine");
    const std::string path = folder_ / "machine";
    const auto answer = call("remove_file", {{"path", path}});
    // A folder is refused with EISDIR and left in place.
    EXPECT_EQ(answer.failure, path + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FileCommands, RemoveOfALinkDeletesTheLinkOnly) {
    write_text(folder_ / "design.pes", "x");
    fs::create_symlink(folder_.path() / "design.pes", folder_.path() / "link.pes");
    // The link alone goes; the file it pointed to stays.
    EXPECT_TRUE(call("remove_file", {{"path", folder_ / "link.pes"}}).ok);
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"design.pes"});
}

// Both existence tests follow links and answer false on any failure, a dangling link, a missing
// parent or an empty path among them.
TEST_F(FileCommands, ExistenceTestsFollowLinksAndAnswerFalseOnAnyFailure) {
    write_text(folder_ / "design.pes", "x");
    fs::create_directory(folder_.path() / "machine");
    fs::create_symlink(folder_.path() / "design.pes", folder_.path() / "file-link");
    fs::create_symlink(folder_.path() / "machine", folder_.path() / "folder-link");
    fs::create_symlink(folder_.path() / "gone", folder_.path() / "dangling-link");
    ::mkfifo((folder_ / "fifo").c_str(), 0600);

    struct Case {
        std::string path;
        bool file;
        bool folder;
    };
    const Case cases[] = {
        {folder_ / "design.pes", true, false},
        {folder_ / "machine", false, true},
        {folder_ / "machine/", false, true},
        {folder_ / "file-link", true, false},
        {folder_ / "folder-link", false, true},
        {folder_ / "dangling-link", false, false},
        {folder_ / "missing", false, false},
        {folder_ / "design.pes/below", false, false},
        {folder_ / "DESIGN.PES", false, false},  // names are case-sensitive here
        {folder_ / "fifo", true, false},         // anything that is not a folder
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_exists(c.path), c.file) << c.path;
        EXPECT_EQ(dir_exists(c.path), c.folder) << c.path;
    }
}

// The system takes a path up to its first NUL character; a path holding one would name
// another file, so the commands refuse it instead of touching that file.
TEST_F(FileCommands, APathWithANulCharacterTouchesNoOtherFile) {
    const std::string design = folder_ / "design.pes";
    write_text(design, "design");
    // The system would take this path only up to the NUL and so reach design.pes itself.
    const std::string with_nul = design + std::string(1, '\0') + ".bak";

    const auto written = write(with_nul, "other");
    // Both write and remove refuse the path with this text instead of acting on the shorter path.
    EXPECT_EQ(written.failure, with_nul + ": path contains a NUL character");
    const auto removed = call("remove_file", {{"path", with_nul}});
    EXPECT_EQ(removed.failure, with_nul + ": path contains a NUL character");
    EXPECT_EQ(read_file(design), "design");
    EXPECT_EQ(folder_.names(), std::vector<std::string>{"design.pes"});

    // The existence tests answer false for such a path instead of failing.
    EXPECT_FALSE(file_exists(with_nul));
    EXPECT_FALSE(dir_exists(folder_.path().string() + std::string(1, '\0') + "/missing"));
}

TEST(CommandNames, OnlyTheExactNamesAreHandled) {
    const NativeCommandHandler handler(std::make_shared<testing::RecordingPrintBackend>());
    // Case changes, added blanks, extra or missing letters, the empty name and a prefixed form are
    // all unknown names.
    for (const char* name :
         {"Write_File", "WRITE_FILE", "write_file ", " write_file", "write_files", "write_fil",
          "list_printer", "print_PDF", "", "plugin:fs|write_file"}) {
        bool replied = false;
        // An unknown name makes handle return false without replying, so the caller must produce
        // the answer itself.
        EXPECT_FALSE(handler.handle(name, "{}", [&](NativeAnswer) { replied = true; })) << name;
        EXPECT_FALSE(replied) << name;
    }
    // The text the arrival-order worker test received for this same name.
    EXPECT_EQ(command_not_found_text("Write_File"), "Command Write_File not found");
}

}  // namespace
}  // namespace hw::native
