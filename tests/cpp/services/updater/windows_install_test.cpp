// The Windows installer with stand-in programs: msiexec and a setup program that record how
// they were called and end with a chosen code.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native/test_support.h"
#include "services/updater/windows_package_installer.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;
using native::testing::read_file;
using native::testing::write_script;
using native::testing::write_text;

class WindowsInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        // The system folder for msiexec is not created here. Tests that need msiexec write it
        // themselves, and a test that doesn't gets the cannot-start error.
        fs::create_directories(record_);
        fs::create_directories(downloads_);
    }

    // A stand-in that records its arguments one file each and ends with the code in
    // record/exit-code (0 when there is none).
    void writeStandIn(const fs::path& path) const {
        const std::string record = record_.string();
        // Each argument goes to arg0, arg1 and so on, written with printf '%s', so no newline is
        // added and spaces survive. The count is written last. The exit code falls back to 0 when
        // exit-code cannot be read.
        write_script(path, "n=0\nfor a in \"$@\"; do printf '%s' \"$a\" > '" + record +
                               "/arg'$n; n=$((n+1)); done\necho $n > '" + record +
                               "/count'\nexit $(cat '" + record +
                               "/exit-code' 2>/dev/null || echo 0)\n");
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> arguments;
        if (!fs::exists(record_ / "count")) return arguments;
        // stoi ignores the trailing newline that echo writes.
        const int count = std::stoi(read_file(record_ / "count"));
        for (int i = 0; i < count; ++i)
            arguments.push_back(read_file(record_ / ("arg" + std::to_string(i))));
        return arguments;
    }
    bool ran() const { return fs::exists(record_ / "count"); }
    std::optional<std::string> install(const fs::path& package) const {
        return WindowsPackageInstaller({msiexec_.string()}).runInstaller(package);
    }

    // Members are initialized in declaration order, so folder_ exists before the paths derived
    // from it.
    native::testing::ScratchFolder folder_;
    fs::path record_ = folder_.path() / "record";
    fs::path downloads_ = folder_.path() / "downloads";
    fs::path msiexec_ = folder_.path() / "system" / "msiexec";
};

TEST_F(WindowsInstall, AnMsiGoesThroughMsiexecQuietlyWithoutRestart) {
    fs::create_directories(msiexec_.parent_path());
    writeStandIn(msiexec_);
    // The uppercase ".MSI" name still goes through msiexec. The other name keeps its spaces in one
    // argument.
    for (const char* name : {"Hoopwright Voru 1.3.1.msi", "HOOPWRIGHT.MSI"}) {
        // The record is cleared between names, so recorded() shows only this run's arguments.
        fs::remove_all(record_);
        fs::create_directories(record_);
        const fs::path package = downloads_ / name;
        write_text(package, "msi");
        EXPECT_EQ(install(package), std::nullopt);
        EXPECT_EQ(recorded(),
                  (std::vector<std::string>{"/i", package.string(), "/quiet", "/norestart"}));
    }
}

TEST_F(WindowsInstall, AnExeSetupRunsItselfWithItsSilentSwitch) {
    const fs::path package = downloads_ / "hoopwright-voru-setup 1.3.1.exe";
    writeStandIn(package);
    EXPECT_EQ(install(package), std::nullopt);
    EXPECT_EQ(recorded(), std::vector<std::string>{"/S"});
}

// A package named without a folder is still run from where it is, never looked up on the
// search path.
TEST_F(WindowsInstall, ARelativePackagePathIsMadeAbsolute) {
    const fs::path package = downloads_ / "setup.exe";
    writeStandIn(package);
    const fs::path previous = fs::current_path();
    // The working directory is restored straight after the call, before any check.
    fs::current_path(downloads_);
    const auto result = install("setup.exe");
    fs::current_path(previous);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(recorded(), std::vector<std::string>{"/S"});
}

TEST_F(WindowsInstall, AnInstallerEndingWithAnErrorGivesItsCode) {
    fs::create_directories(msiexec_.parent_path());
    writeStandIn(msiexec_);
    const fs::path msi = downloads_ / "update.msi";
    write_text(msi, "msi");
    const fs::path exe = downloads_ / "update.exe";
    writeStandIn(exe);
    for (const int code : {1, 67, 255}) {
        write_text(record_ / "exit-code", std::to_string(code));
        const std::string text = "the installer ended with code " + std::to_string(code);
        EXPECT_EQ(install(msi), text);
        EXPECT_EQ(install(exe), text);
    }
}

TEST_F(WindowsInstall, AnInstallerThatCannotStartSaysWhy) {
    const fs::path msi = downloads_ / "update.msi";
    write_text(msi, "msi");
    // msiexec_ was never written in this test, so starting it fails with error 2.
    EXPECT_EQ(install(msi), "cannot start the installer: No such file or directory (os error 2)");

    const fs::path exe = downloads_ / "update.exe";
    write_text(exe, "not a program");
    ::chmod(exe.c_str(), 0644);
    EXPECT_EQ(install(exe), "cannot start the installer: Permission denied (os error 13)");
}

TEST_F(WindowsInstall, APackageOfAnotherKindRunsNothing) {
    fs::create_directories(msiexec_.parent_path());
    writeStandIn(msiexec_);
    for (const char* name : {"update.tar.gz", "update.msi.zip", "update", "update.msix"}) {
        const fs::path package = downloads_ / name;
        writeStandIn(package);
        EXPECT_EQ(install(package),
                  std::string("the package is no installer (.msi or .exe): ") + name);
    }
    EXPECT_FALSE(ran());
}

}  // namespace
}  // namespace hw::updater
