// Finding the installed folder, the program to restart, and clearing what updates left.

#include "services/updater/installed_folder.h"

#include <gtest/gtest.h>

#include "native/test_support.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;
using native::testing::ScratchFolder;
using native::testing::write_text;

// installedFolderOf returns the program's folder only when an install.json sits beside the
// program. A marker in a parent folder does not count for a program in a subfolder, and a program
// that does not exist gives nullopt.
TEST(InstalledFolder, OnlyAFolderWithTheMarkerIsAnInstalledOne) {
    ScratchFolder scratch;
    const fs::path installed = scratch.path() / "app";
    fs::create_directories(installed / "sub");
    write_text(installed / "hoopwright-voru", "");
    write_text(installed / "sub" / "hoopwright-voru", "");
    EXPECT_EQ(installedFolderOf(installed / "hoopwright-voru"), std::nullopt) << "no marker";

    write_text(installed / "install.json", "{}");
    EXPECT_EQ(installedFolderOf(installed / "hoopwright-voru"), installed);
    EXPECT_EQ(installedFolderOf(installed / "sub" / "hoopwright-voru"), std::nullopt);
    EXPECT_EQ(installedFolderOf(installed / "missing"), std::nullopt);

    // Started through a link, the program is where the link leads.
    fs::create_symlink(installed / "hoopwright-voru", scratch.path() / "hoopwright-voru");
    // Links are resolved first, whether the link is to the file or to a folder on the path. The
    // marker is then looked for beside the real program.
    EXPECT_EQ(installedFolderOf(scratch.path() / "hoopwright-voru"), installed);
    fs::create_directory_symlink(installed, scratch.path() / "linked");
    EXPECT_EQ(installedFolderOf(scratch.path() / "linked" / "hoopwright-voru"), installed);

    // A marker that is a link does not make a folder an installed one.
    fs::remove(installed / "install.json");
    write_text(scratch.path() / "elsewhere.json", "{}");
    // The link points to a regular JSON file, yet the folder is still refused, so the marker
    // itself must not be a link.
    fs::create_symlink(scratch.path() / "elsewhere.json", installed / "install.json");
    EXPECT_EQ(installedFolderOf(installed / "hoopwright-voru"), std::nullopt);
}

// An update run from a build tree would swap the build folder away.
TEST(InstalledFolder, TheBuiltProgramIsNoInstalledCopy) {
    // The path of the built program is fixed at build time. The test is skipped when nothing has
    // been built there.
    const fs::path program = HW_BUILT_PROGRAM;
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
    EXPECT_EQ(installedFolderOf(program), std::nullopt);
}

TEST(InstalledFolder, TheRestartedProgramIsTheInstalledFoldersOne) {
    // A folder named ".<name>.replaced-" followed by six letters or digits maps back to "<name>".
    // Only the last such suffix is stripped, and the file name is kept. A suffix shorter than six
    // characters, a missing leading dot, an empty name or a ".new-" folder leaves the path as it
    // is.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/hw/hoopwright-voru", "/opt/hw/hoopwright-voru"},
        {"/opt/.hw.replaced-a1B2c3/hoopwright-voru", "/opt/hw/hoopwright-voru"},
        {"/opt/.Hoopwright Voru.replaced-zzzzzz/hoopwright-voru",
         "/opt/Hoopwright Voru/hoopwright-voru"},
        {"/opt/.a.replaced-b.replaced-123456/hoopwright-voru", "/opt/a.replaced-b/hoopwright-voru"},
        // Not a name an update gives.
        {"/opt/.hw.replaced-abc/hoopwright-voru", "/opt/.hw.replaced-abc/hoopwright-voru"},
        {"/opt/hw.replaced-123456/hoopwright-voru", "/opt/hw.replaced-123456/hoopwright-voru"},
        {"/opt/..replaced-123456/hoopwright-voru", "/opt/..replaced-123456/hoopwright-voru"},
        {"/opt/.hw.new-123456/hoopwright-voru", "/opt/.hw.new-123456/hoopwright-voru"},
        {"hoopwright-voru", "hoopwright-voru"},
    };
    for (const auto& [running, restarted] : cases) {
        EXPECT_EQ(restartExecutable(running), fs::path(restarted)) << running;
    }
}

TEST(InstalledFolder, AtStartOnlyTheFoldersUpdatesLeftAreRemoved) {
    ScratchFolder scratch;
    const fs::path installed = scratch.path() / "hw";
    const fs::path kept = scratch.path() / "kept";
    // Only the ".hw.replaced-" and ".hw.new-" folders belong to the installed "hw". The folders
    // named for hw2 or for other, and the one without a leading dot, must survive.
    for (const char* folder : {"hw", ".hw.replaced-aaaaaa/sub", ".hw.new-bbbbbb", ".hw2.new-cccccc",
                               ".other.replaced-dddddd", "hw.replaced-eeeeee", "kept"}) {
        fs::create_directories(scratch.path() / folder);
    }
    write_text(scratch.path() / ".hw.replaced-aaaaaa" / "sub" / "file", "old");
    write_text(kept / "file", "keep me");
    // A plain file and a link to a folder, both with matching names, are kept. The linked folder's
    // content must stay untouched.
    write_text(scratch.path() / ".hw.replaced-ffffff", "a file, not a folder an update left");
    fs::create_directory_symlink(kept, scratch.path() / ".hw.replaced-gggggg");

    removeReplacedFolders(installed);
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{
                                   ".hw.replaced-ffffff", ".hw.replaced-gggggg", ".hw2.new-cccccc",
                                   ".other.replaced-dddddd", "hw", "hw.replaced-eeeeee", "kept"}));
    EXPECT_EQ(native::testing::read_file(kept / "file"), "keep me");

    // The parent folder does not exist, and the call must still return without throwing.
    removeReplacedFolders(scratch.path() / "missing" / "hw");  // never throws
}

}  // namespace
}  // namespace hw::updater
