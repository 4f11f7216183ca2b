// The Linux installer on real folders: unpacking beside the installed folder, the swap, and
// every way a package or the disk can fail, each leaving the installed program as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "native/test_support.h"
#include "package_builder.h"
#include "services/updater/installed_folder.h"
#include "services/updater/linux_package_installer.h"
#include "services/updater/package_unpack.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;

std::string incompressible(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// An installed copy of version 1.3.0 in "<scratch>/Hoopwright Voru", its executable the one
// the installer is told is running.
class LinuxInstall : public ::testing::Test {
  protected:
    void SetUp() override { makeInstalledFolder(root_); }

    void makeInstalledFolder(const fs::path& parent) {
        installed_ = parent / "Hoopwright Voru";
        fs::create_directory(installed_);
        ::chmod(installed_.c_str(), 0750);
        writePackage(parent / "v130.tar.gz", programEntries("1.3.0"));
        for (const auto& entry : fs::directory_iterator(installed_)) fs::remove_all(entry);
        // Filled by the installer's own unpacking would prove nothing; by tar, as a release is.
        const std::string command =
            "tar -xzf '" + (parent / "v130.tar.gz").string() + "' -C '" + installed_.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ::chmod(installed_.c_str(), 0750);
        fs::remove(parent / "v130.tar.gz");
        before_ = snapshot(installed_);
        ASSERT_EQ(before_, installedSnapshot("1.3.0"));
    }

    fs::path running() const { return installed_ / "hoopwright-voru"; }
    fs::path package(const std::vector<PackageEntry>& entries) const {
        const fs::path path = packages_.path() / "package.tar.gz";
        writePackage(path, entries);
        return path;
    }
    // The package as the updater hands it over: open, with the offered version.
    InstallOutcome installOutcome(const fs::path& package, const std::string& version,
                                  FolderRenames renames = systemFolderRenames(),
                                  fs::path executable = {}) const {
        const int descriptor = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return InstallFailure{"package: " + std::string(std::strerror(errno))};
        auto outcome =
            LinuxPackageInstaller(executable.empty() ? running() : executable, std::move(renames))
                .install({package, descriptor, version});
        ::close(descriptor);
        return outcome;
    }
    std::optional<std::string> install(const fs::path& package,
                                       FolderRenames renames = systemFolderRenames(),
                                       const std::string& version = "1.3.1") const {
        auto outcome = installOutcome(package, version, std::move(renames));
        if (auto* failure = std::get_if<InstallFailure>(&outcome)) return failure->text;
        return std::nullopt;
    }
    // The names beside the installed folder other than its own.
    std::vector<std::string> leftBeside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installed_.parent_path())) {
            if (entry.path() != installed_) names.push_back(entry.path().filename().string());
        }
        return names;
    }
    void expectUnchanged() const {
        EXPECT_EQ(snapshot(installed_), before_);
        EXPECT_EQ(leftBeside(), std::vector<std::string>{}) << "a folder was left beside";
    }
    fs::path onlyReplacedFolder() const {
        const auto names = leftBeside();
        EXPECT_EQ(names.size(), 1u);
        if (names.empty()) return {};
        EXPECT_TRUE(names[0].starts_with(".Hoopwright Voru.replaced-")) << names[0];
        return installed_.parent_path() / names[0];
    }
    void expectInstalled(const std::string& version) const {
        EXPECT_EQ(snapshot(installed_), installedSnapshot(version));
        struct stat info {};
        ::stat(installed_.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0750u) << "the folder's permissions were not kept";
        const fs::path replaced = onlyReplacedFolder();
        EXPECT_EQ(snapshot(replaced), before_) << "the previous program was not kept beside";
    }

    native::testing::ScratchFolder scratch_;
    native::testing::ScratchFolder packages_;  // outside the installed folder's parent
    fs::path root_ = scratch_.path();
    fs::path installed_;
    std::map<std::string, std::string> before_;
};

TEST_F(LinuxInstall, SwapsTheNewFolderInAndKeepsThePreviousUntilTheNextStart) {
    ASSERT_EQ(install(package(programEntries("1.3.1"))), std::nullopt);
    expectInstalled("1.3.1");

    // The running process now executes from the replaced folder: its own path leads back.
    const fs::path replaced = onlyReplacedFolder();
    EXPECT_EQ(restartExecutable(replaced / "hoopwright-voru"), installed_ / "hoopwright-voru");
    EXPECT_EQ(installedFolderOf(replaced / "hoopwright-voru"), installed_);

    removeReplacedFolders(installed_);
    EXPECT_EQ(leftBeside(), std::vector<std::string>{});
    EXPECT_EQ(snapshot(installed_), installedSnapshot("1.3.1"));
}

// After a swap the process may know itself by either path; a second update goes into the
// installed folder both ways, never into the replaced one it runs from.
TEST_F(LinuxInstall, ASecondUpdateFromTheSameProcessReplacesTheInstalledFolder) {
    ASSERT_EQ(install(package(programEntries("1.3.1"))), std::nullopt);
    const fs::path replacedExecutable = onlyReplacedFolder() / "hoopwright-voru";
    ASSERT_TRUE(std::holds_alternative<InstalledUpdate>(installOutcome(
        package(programEntries("1.3.2")), "1.3.2", systemFolderRenames(), replacedExecutable)));
    EXPECT_EQ(snapshot(installed_), installedSnapshot("1.3.2"));
    EXPECT_EQ(snapshot(replacedExecutable.parent_path()), before_);
    ASSERT_EQ(install(package(programEntries("1.3.3")), systemFolderRenames(), "1.3.3"),
              std::nullopt);
    EXPECT_EQ(snapshot(installed_), installedSnapshot("1.3.3"));
    EXPECT_EQ(leftBeside().size(), 3u);
    removeReplacedFolders(installed_);
    EXPECT_EQ(leftBeside(), std::vector<std::string>{});
}

TEST_F(LinuxInstall, ACopyOutsideAnInstalledFolderChangesNothing) {
    fs::remove(installed_ / "install.json");
    before_ = snapshot(installed_);
    EXPECT_EQ(install(package(programEntries("1.3.1"))),
              "this copy of the program does not run from an installed folder (" +
                  installed_.string() +
                  " has no install.json): updates are installed only into an installed copy");
    expectUnchanged();
}

struct RefusedPackage {
    const char* title;
    std::function<std::vector<PackageEntry>(const fs::path& root)> entries;
    std::function<std::string(const fs::path& root)> failure;
};

std::vector<PackageEntry> withProgram(std::vector<PackageEntry> extra) {
    auto entries = programEntries("1.3.1");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

std::string text(const char* value) { return value; }

// Each package is refused before anything is swapped; none writes outside the new folder,
// which is gone afterwards. The planted names are where an escape would have written.
const RefusedPackage kRefused[] = {
    {"absolute path",
     [](const fs::path& root) {
         return withProgram({fileEntry((root / "planted").string(), "x")});
     },
     [](const fs::path& root) {
         return "package entry " + (root / "planted").string() + ": absolute path";
     }},
    {"leading ..", [](const fs::path&) { return withProgram({fileEntry("../planted", "x")}); },
     [](const fs::path&) { return text("package entry ../planted: '..' in the path"); }},
    {".. in the middle",
     [](const fs::path&) { return withProgram({fileEntry("./share/../../planted", "x")}); },
     [](const fs::path&) { return text("package entry ./share/../../planted: '..' in the path"); }},
    {"a link out, then a file through it",
     [](const fs::path&) {
         return withProgram(
             {symlinkEntry("share/out", "../../planted-folder"), fileEntry("share/out/file", "x")});
     },
     [](const fs::path&) {
         return text("package entry share/out: link leaves the folder (../../planted-folder)");
     }},
    {"a link to an absolute path",
     [](const fs::path& root) { return withProgram({symlinkEntry("etc", root.string())}); },
     [](const fs::path& root) {
         return "package entry etc: link leaves the folder (" + root.string() + ")";
     }},
    {"a link climbing out through another link",
     [](const fs::path&) {
         return withProgram({folderEntry("a/"), folderEntry("a/b/"),
                             symlinkEntry("a/b/up", "../.."),
                             symlinkEntry("escape", "a/b/up/../planted")});
     },
     [](const fs::path&) {
         return text("package entry escape: link leaves the folder (a/b/up/../planted)");
     }},
    {"a hard link out",
     [](const fs::path&) { return withProgram({hardlinkEntry("passwd", "../../planted")}); },
     [](const fs::path&) {
         return text("package entry passwd: hard link leaves the folder (../../planted)");
     }},
    {"a hard link to an absolute path",
     [](const fs::path& root) {
         return withProgram({hardlinkEntry("victim", (root / "victim").string())});
     },
     [](const fs::path& root) {
         return "package entry victim: hard link leaves the folder (" + (root / "victim").string() +
                ")";
     }},
    {"a pipe", [](const fs::path&) { return withProgram({fifoEntry("pipe")}); },
     [](const fs::path&) { return text("package entry pipe: not a file, folder or link"); }},
    {"a device", [](const fs::path&) { return withProgram({deviceEntry("null")}); },
     [](const fs::path&) { return text("package entry null: not a file, folder or link"); }},
    {"an entry written twice",
     [](const fs::path&) { return withProgram({fileEntry("./install.json", "{}")}); },
     [](const fs::path&) { return text("unpack: "); }},
    {"no install marker",
     [](const fs::path&) {
         auto entries = programEntries("1.3.1");
         std::erase_if(entries, [](const auto& e) { return e.name == "./install.json"; });
         return entries;
     },
     [](const fs::path&) { return text("the package holds no install.json"); }},
    {"no program",
     [](const fs::path&) {
         auto entries = programEntries("1.3.1");
         std::erase_if(entries, [](const auto& e) { return e.name == "./hoopwright-voru"; });
         return entries;
     },
     [](const fs::path&) { return text("the package holds no hoopwright-voru program"); }},
    {"a program that cannot be run",
     [](const fs::path&) {
         auto entries = programEntries("1.3.1");
         for (auto& entry : entries) {
             if (entry.name == "./hoopwright-voru") entry.mode = 0644;
         }
         return entries;
     },
     [](const fs::path&) { return text("the package holds no hoopwright-voru program"); }},
    {"the program as a link",
     [](const fs::path&) {
         auto entries = programEntries("1.3.1");
         std::erase_if(entries, [](const auto& e) { return e.name == "./hoopwright-voru"; });
         entries.push_back(fileEntry("bin/real", "#!/bin/sh\n", 0755));
         entries.push_back(symlinkEntry("hoopwright-voru", "bin/real"));
         return entries;
     },
     [](const fs::path&) { return text("the package holds no hoopwright-voru program"); }},
};

TEST_F(LinuxInstall, RefusedPackagesChangeNothingAndWriteNothingOutside) {
    native::testing::write_text(root_ / "victim", "precious");
    for (const auto& refused : kRefused) {
        SCOPED_TRACE(refused.title);
        const auto failure = install(package(refused.entries(root_)));
        const auto expected = refused.failure(root_);
        ASSERT_TRUE(failure.has_value());
        if (expected.ends_with(": ")) {
            EXPECT_TRUE(failure->starts_with(expected)) << *failure;
        } else {
            EXPECT_EQ(*failure, expected);
        }
        EXPECT_EQ(snapshot(installed_), before_);
        std::vector<std::string> beside = leftBeside();
        std::erase(beside, "victim");
        EXPECT_EQ(beside, std::vector<std::string>{}) << "a folder or a planted file was left";
        EXPECT_EQ(native::testing::read_file(root_ / "victim"), "precious");
    }
}

TEST_F(LinuxInstall, ADamagedOrMissingPackageChangesNothing) {
    const fs::path good = package(withProgram({fileEntry("share/blob", incompressible(300000))}));
    const std::string bytes = native::testing::read_file(good);
    const fs::path damaged = packages_.path() / "damaged.tar.gz";

    const std::pair<const char*, std::string> cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"cut off in the first header", bytes.substr(0, 100)},
        {"not an archive", incompressible(5000)},
        {"empty", ""},
    };
    for (const auto& [title, content] : cases) {
        SCOPED_TRACE(title);
        native::testing::write_text(damaged, content);
        const auto failure = install(damaged);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->starts_with("package: ")) << *failure;
        expectUnchanged();
    }
    const auto missing = install(packages_.path() / "gone.tar.gz");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->starts_with("package: ")) << *missing;
    expectUnchanged();
}

// Root writes through file permissions, so a read-only mount stands in for a folder the program
// may not write, and a small tmpfs for a disk that fills up half-way through the unpacking.
class MountedInstall : public LinuxInstall {
  protected:
    void SetUp() override {
        mount_ = root_ / "mount";
        fs::create_directory(mount_);
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
        }
        mounted_ = true;
        makeInstalledFolder(mount_);
    }
    void TearDown() override {
        if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
    }

    fs::path mount_;
    bool mounted_ = false;
};

TEST_F(MountedInstall, AFolderThatCannotBeWrittenChangesNothing) {
    ASSERT_EQ(::mount(nullptr, mount_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    EXPECT_EQ(install(package(programEntries("1.3.1"))),
              "cannot create a folder beside " + installed_.string() +
                  ": Read-only file system (os error 30)");
    expectUnchanged();
}

TEST_F(MountedInstall, ADiskThatFillsUpWhileUnpackingChangesNothing) {
    const auto failure =
        install(package(withProgram({fileEntry("share/blob", incompressible(400000))})));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with("unpack: ")) << *failure;
    expectUnchanged();
}

// The renames around the swap, each made to fail in turn: the installed program stays in
// place and the new folder goes.
class SwapInstall : public LinuxInstall {
  protected:
    // The system's renames, with the exchange refused as on a file system without it and the
    // rename numbered `failing` (from 1) failing with `error`.
    FolderRenames renames(int failingExchange, std::vector<int> failing) {
        const auto system = systemFolderRenames();
        return {[system, failingExchange](const fs::path& a, const fs::path& b) {
                    if (failingExchange != 0)
                        return std::error_code(failingExchange, std::generic_category());
                    return system.exchange(a, b);
                },
                [this, system, failing](const fs::path& from, const fs::path& to) {
                    ++renameCalls_;
                    if (std::find(failing.begin(), failing.end(), renameCalls_) != failing.end()) {
                        return std::error_code(EIO, std::generic_category());
                    }
                    return system.rename(from, to);
                }};
    }
    int renameCalls_ = 0;
};

TEST_F(SwapInstall, WithoutTheOneStepExchangeTwoRenamesSwapTheFolders) {
    ASSERT_EQ(install(package(programEntries("1.3.1")), renames(EINVAL, {})), std::nullopt);
    EXPECT_EQ(renameCalls_, 2);
    expectInstalled("1.3.1");
}

TEST_F(SwapInstall, TheFirstRenameUndoneWhenTheSecondFails) {
    EXPECT_EQ(install(package(programEntries("1.3.1")), renames(EINVAL, {2})),
              "cannot move the new program into place: Input/output error (os error 5)");
    EXPECT_EQ(renameCalls_, 3);
    expectUnchanged();
}

TEST_F(SwapInstall, TheInstalledFolderThatCannotBeMovedAsideStays) {
    EXPECT_EQ(install(package(programEntries("1.3.1")), renames(EXDEV, {1})),
              "cannot move the installed program aside: Input/output error (os error 5)");
    expectUnchanged();
}

TEST_F(SwapInstall, AnUndoThatFailsTooSaysWhereThePreviousProgramIs) {
    const auto failure = install(package(programEntries("1.3.1")), renames(EINVAL, {2, 3}));
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(
        failure->starts_with("cannot move the new program into place: Input/output error "
                             "(os error 5); the previous program stays at " +
                             (root_ / ".Hoopwright Voru.replaced-").string()))
        << *failure;
    EXPECT_TRUE(failure->ends_with(" and could not be put back: Input/output error (os error 5)"));
    EXPECT_FALSE(fs::exists(installed_));
    EXPECT_EQ(snapshot(onlyReplacedFolder()), before_);
}

// After the one-step exchange the previous program sits under the unpack folder's name until
// it is renamed; should that fail, the update is in place all the same and the next start
// removes the previous program under either name.
TEST_F(SwapInstall, ThePreviousProgramLeftUnderTheUnpackNameGoesAtTheNextStart) {
    ASSERT_EQ(install(package(programEntries("1.3.1")), renames(0, {1})), std::nullopt);
    EXPECT_EQ(snapshot(installed_), installedSnapshot("1.3.1"));
    auto beside = leftBeside();
    std::sort(beside.begin(), beside.end());
    ASSERT_EQ(beside.size(), 2u);
    EXPECT_TRUE(beside[0].starts_with(".Hoopwright Voru.new-")) << beside[0];
    EXPECT_EQ(snapshot(root_ / beside[0]), before_);
    removeReplacedFolders(installed_);
    EXPECT_EQ(leftBeside(), std::vector<std::string>{});
}


// The version installed is the one the signed package holds: a package whose marker names
// another version than offered (an older release under a newer label, or an honest slip) is
// refused before the swap, and marked as the package's own fault so it is not fetched again.
TEST_F(LinuxInstall, APackageHoldingAnotherVersionThanOfferedIsRefused) {
    const std::tuple<const char*, std::vector<PackageEntry>, std::string, std::string> cases[] = {
        {"an older release offered as newer", programEntries("1.2.0"), "1.4.0",
         "the package holds version 1.2.0, not the offered 1.4.0"},
        {"the next patch under the wrong label", programEntries("1.3.1"), "1.3.2",
         "the package holds version 1.3.1, not the offered 1.3.2"},
        {"the same version with a build part", programEntries("1.3.1+linux.2"), "1.3.1",
         "the package holds version 1.3.1+linux.2, not the offered 1.3.1"},
        {"a marker naming no version",
         [] {
             auto entries = programEntries("1.3.1");
             for (auto& entry : entries) {
                 if (entry.name == "./install.json") entry.data = R"({"version":131})";
             }
             return entries;
         }(),
         "1.3.1", "the package's install.json names no version"},
    };
    for (const auto& [title, entries, offered, text] : cases) {
        SCOPED_TRACE(title);
        const auto outcome = installOutcome(package(entries), offered);
        const auto* failure = std::get_if<InstallFailure>(&outcome);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->text, text);
        EXPECT_TRUE(failure->packageAtFault);
        expectUnchanged();
    }
    // Damage is not the package's fault in that sense: fetched again, it may come whole.
    native::testing::write_text(packages_.path() / "cut.tar.gz", "not a package");
    const auto damaged = installOutcome(packages_.path() / "cut.tar.gz", "1.3.1");
    ASSERT_TRUE(std::holds_alternative<InstallFailure>(damaged));
    EXPECT_FALSE(std::get<InstallFailure>(damaged).packageAtFault);
}

// What a package unpacks to is bounded by its own size: a small archive of zeros or of
// countless empty entries is refused while unpacking, and nothing of it stays.
TEST_F(LinuxInstall, APackageUnpackingPastTheLimitIsRefusedAndLeavesNothing) {
    std::vector<PackageEntry> manyEntries = programEntries("1.3.1");
    for (int i = 0; i < 4000; ++i) manyEntries.push_back(fileEntry("e/" + std::to_string(i), ""));
    manyEntries.insert(manyEntries.begin() + 1, folderEntry("e/"));
    const std::pair<const char*, std::vector<PackageEntry>> cases[] = {
        {"zeros", withProgram({fileEntry("share/zeros", std::string(8 << 20, '\0'))})},
        {"empty entries", manyEntries},
    };
    for (const auto& [title, entries] : cases) {
        SCOPED_TRACE(title);
        const fs::path path = package(entries);
        const auto size = fs::file_size(path);
        EXPECT_EQ(install(path), "package unpacks to more than " +
                                     std::to_string(unpackLimitFor(size)) +
                                     " bytes, the most allowed for a package of " +
                                     std::to_string(size) + " bytes");
        expectUnchanged();
    }
    // A package of ordinary content, which compresses far less, installs.
    ASSERT_EQ(install(package(withProgram({fileEntry("share/some", incompressible(40000))}))),
              std::nullopt);
}

TEST(UnpackLimit, AMultipleOfThePackageUpToTheCap) {
    EXPECT_EQ(unpackLimitFor(1000), 1000 * kUnpackFactor);
    EXPECT_EQ(unpackLimitFor(kUnpackCap / kUnpackFactor - 1),
              (kUnpackCap / kUnpackFactor - 1) * kUnpackFactor);
    EXPECT_EQ(unpackLimitFor(kUnpackCap / kUnpackFactor), kUnpackCap);
    EXPECT_EQ(unpackLimitFor(std::uint64_t{1} << 62), kUnpackCap);
}

// The installer reads the open file it is handed, never the name again: a file put under the
// package's name after the check is not what gets installed.
TEST_F(LinuxInstall, TheOpenFileIsInstalledNotWhatTheNameLaterHolds) {
    const fs::path checked = package(programEntries("1.3.1"));
    const int descriptor = ::open(checked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const fs::path swapped = packages_.path() / "other.tar.gz";
    auto other = programEntries("1.3.1");
    other[1].data = "#!/bin/sh\necho swapped\n";
    writePackage(swapped, other);
    fs::rename(swapped, checked);
    const auto outcome = LinuxPackageInstaller(running()).install({checked, descriptor, "1.3.1"});
    ::close(descriptor);
    ASSERT_TRUE(std::holds_alternative<InstalledUpdate>(outcome));
    expectInstalled("1.3.1");
}

TEST_F(LinuxInstall, ThePreviousProgramGoesBackWhenTheNewOneDoesNotStart) {
    const auto outcome = installOutcome(package(programEntries("1.3.1")), "1.3.1");
    const auto* update = std::get_if<InstalledUpdate>(&outcome);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->installedFolder, installed_);
    EXPECT_EQ(update->previousFolder, onlyReplacedFolder());
    EXPECT_EQ(putPreviousBack(*update), std::nullopt);
    expectUnchanged();
}

// SIGKILL at every step of the two renames a swap makes where the file system has no one-step
// exchange, for the update and for putting the previous program back: the next start always
// finds a complete installed folder, the previous program wherever the installed name was
// missing.
class SwapCrash : public LinuxInstall {
  protected:
    enum class Step { beforeFirst, betweenRenames, afterSecond };

    // The system's renames without the exchange, the process killed at `step`.
    static FolderRenames killingRenames(Step step) {
        const auto system = systemFolderRenames();
        auto calls = std::make_shared<int>(0);
        return {[](const fs::path&, const fs::path&) {
                    return std::error_code(EINVAL, std::generic_category());
                },
                [system, calls, step](const fs::path& from, const fs::path& to) {
                    ++*calls;
                    if (step == Step::beforeFirst && *calls == 1) ::raise(SIGKILL);
                    if (step == Step::betweenRenames && *calls == 2) ::raise(SIGKILL);
                    const auto error = system.rename(from, to);
                    if (step == Step::afterSecond && *calls == 2) ::raise(SIGKILL);
                    return error;
                }};
    }

    // Runs `work` in a child process and expects it killed.
    static void killedWhile(const std::function<void()>& work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }

    // What a start does before anything else, from whichever copy it starts.
    void nextStart() const {
        restoreInstalledFolder(installed_);
        if (installedFolderOf(running())) removeReplacedFolders(installed_);
    }
};

TEST_F(SwapCrash, EveryStepOfAnUpdateEndsWithACompleteInstalledFolder) {
    const std::pair<Step, const char*> steps[] = {
        {Step::beforeFirst, "1.3.0"}, {Step::betweenRenames, "1.3.0"}, {Step::afterSecond, "1.3.1"}};
    for (const auto& [step, expected] : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        const fs::path path = package(programEntries("1.3.1"));
        killedWhile([&] { install(path, killingRenames(step)); });
        nextStart();
        EXPECT_EQ(snapshot(installed_), installedSnapshot(expected));
        EXPECT_EQ(leftBeside(), std::vector<std::string>{});
        // Back to 1.3.0 for the next step.
        if (std::string(expected) != "1.3.0") {
            fs::remove_all(installed_);
            makeInstalledFolder(root_);
        }
    }
}

TEST_F(SwapCrash, EveryStepOfPuttingThePreviousBackEndsWithACompleteInstalledFolder) {
    const std::pair<Step, const char*> steps[] = {
        {Step::beforeFirst, "1.3.1"}, {Step::betweenRenames, "1.3.0"}, {Step::afterSecond, "1.3.0"}};
    for (const auto& [step, expected] : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        const auto outcome = installOutcome(package(programEntries("1.3.1")), "1.3.1");
        ASSERT_TRUE(std::holds_alternative<InstalledUpdate>(outcome));
        const auto update = std::get<InstalledUpdate>(outcome);
        killedWhile([&] { putPreviousBack(update, killingRenames(step)); });
        nextStart();
        EXPECT_EQ(snapshot(installed_), installedSnapshot(expected));
        EXPECT_EQ(leftBeside(), std::vector<std::string>{});
        if (std::string(expected) != "1.3.0") {
            fs::remove_all(installed_);
            makeInstalledFolder(root_);
        }
    }
}

// A copy started from the folder a crash left the previous program in puts it back under the
// installed name, and is then known as the installed program.
TEST_F(SwapCrash, AStartFromTheReplacedCopyPutsItBack) {
    const fs::path path = package(programEntries("1.3.1"));
    killedWhile([&] { install(path, killingRenames(Step::betweenRenames)); });
    ASSERT_FALSE(fs::exists(installed_));
    fs::path replaced;
    for (const auto& entry : fs::directory_iterator(root_)) {
        if (entry.path().filename().string().starts_with(".Hoopwright Voru.replaced-"))
            replaced = entry.path();
    }
    ASSERT_FALSE(replaced.empty());
    const fs::path started = replaced / "hoopwright-voru";
    EXPECT_TRUE(restoreInstalledFolder(restartExecutable(started).parent_path()));
    EXPECT_EQ(snapshot(installed_), before_);
    EXPECT_FALSE(restoreInstalledFolder(installed_)) << "an installed folder in place stays";
}

}  // namespace
}  // namespace hw::updater
