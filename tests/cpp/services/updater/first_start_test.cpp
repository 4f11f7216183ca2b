// The watched first start of a new version, with real programs (shell scripts standing in for
// it): healthy when it reports so, otherwise stopped and reaped, the instance lock handed over
// before it starts and taken back only once it is gone.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "native/test_support.h"
#include "services/updater/first_start.h"

namespace hw::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class FirstStart : public ::testing::Test {
  protected:
    // A stand-in program: writes its process id, then runs `body`. It reports healthy only once
    // the lock was released, so a report also shows the order.
    fs::path program(const std::string& body) {
        const fs::path path = scratch_.path() / "program";
        native::testing::write_script(path, "echo $$ > '" + pidFile().string() + "'\n" + body);
        return path;
    }
    fs::path pidFile() const { return scratch_.path() / "pid"; }
    pid_t startedPid() const {
        return static_cast<pid_t>(std::stoi(native::testing::read_file(pidFile())));
    }
    std::string reportIfReleased() const {
        return "[ -f '" + released().string() + "' ] && printf H >&$" +
               kFirstStartReportVariable + "\n";
    }
    fs::path released() const { return scratch_.path() / "released"; }

    FirstStartOutcome supervise(const fs::path& path, std::chrono::milliseconds wait = 20s) {
        return superviseFirstStart(
            path, {"--flag"}, wait,
            {[this] { native::testing::write_text(released(), ""); },
             [this] {
                 ++retaken_;
                 childGoneAtRetake_ = fs::exists(pidFile()) && !alive(startedPid());
             }});
    }

    native::testing::ScratchFolder scratch_;
    int retaken_ = 0;
    bool childGoneAtRetake_ = false;
};

TEST_F(FirstStart, AHealthyReportLeavesTheProgramRunningAndTheLockWithIt) {
    const auto outcome = supervise(program(reportIfReleased() + "exec sleep 30\n"));
    EXPECT_TRUE(outcome.healthy) << outcome.why;
    EXPECT_EQ(retaken_, 0);
    const pid_t started = startedPid();
    EXPECT_TRUE(alive(started));
    ::kill(started, SIGKILL);
}

TEST_F(FirstStart, AProgramThatDoesNotStartIsGoneBeforeTheLockIsTakenBack) {
    const std::tuple<const char*, std::string, std::chrono::milliseconds, std::string> cases[] = {
        {"exits at start", "exit 3\n", 20s, "exited with code 3"},
        {"crashes", "kill -SEGV $$\n", 20s, "was ended by signal 11"},
        {"stays silent", "exec sleep 30\n", 1s, "reported nothing within 1 s"},
        {"says something else", "printf X >&$" + std::string(kFirstStartReportVariable) +
                                    "\nexec sleep 30\n",
         20s, "closed its report unhealthy"},
        {"closes its report and runs on",
         "eval \"exec $" + std::string(kFirstStartReportVariable) + ">&-\"\nexec sleep 30\n",
         20s, "closed its report unhealthy"},
    };
    for (const auto& [title, body, wait, why] : cases) {
        SCOPED_TRACE(title);
        fs::remove(pidFile());
        retaken_ = 0;
        const auto outcome = supervise(program(body), wait);
        EXPECT_FALSE(outcome.healthy);
        EXPECT_EQ(outcome.why, why);
        EXPECT_EQ(retaken_, 1);
        EXPECT_TRUE(childGoneAtRetake_);
    }
}

TEST_F(FirstStart, AProgramThatCannotBeStartedKeepsTheLock) {
    const auto outcome = supervise(scratch_.path() / "missing");
    EXPECT_FALSE(outcome.healthy);
    EXPECT_EQ(outcome.why, "exited with code 127");
    EXPECT_EQ(retaken_, 1);
}

// The new program's side, in a child process (its report channel is taken once per process):
// it finds the channel, removes the variable, and reports; a watcher that is already gone
// does not end it.
TEST(FirstStartReportTest, ReportsOnceAndSurvivesAWatcherThatIsGone) {
    for (const bool watcherGone : {false, true}) {
        SCOPED_TRACE(watcherGone ? "watcher gone" : "watcher there");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (watcherGone) ::close(pair[0]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv(kFirstStartReportVariable, std::to_string(pair[1]).c_str(), 1);
            auto& report = firstStartReport();
            if (!report.watched() || std::getenv(kFirstStartReportVariable) != nullptr) ::_exit(2);
            report.reportHealthy();
            report.reportHealthy();
            ::_exit(report.watched() ? 3 : 0);
        }
        ::close(pair[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (!watcherGone) {
            char said[4] = {};
            EXPECT_EQ(::read(pair[0], said, sizeof said), 1);
            EXPECT_EQ(said[0], 'H');
            ::close(pair[0]);
        }
    }
}

}  // namespace
}  // namespace hw::updater
