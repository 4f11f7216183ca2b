/*
 * Starts a new program as a watched child and waits for it to report a good start. The parent
 * makes a socket pair, passes the child's end by number in the kFirstStartReportVariable
 * environment entry, and polls its own end until a byte arrives, the end closes or the wait runs
 * out. In the child, firstStartReport() takes that end once, and reportHealthy() sends one byte
 * and closes it. The instance lock goes to the child across the fork and comes back whenever the
 * child is not found healthy.
 */
#include "services/updater/first_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "native/os_error.h"

extern char** environ;

namespace hw::updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHealthy = 'H';

// Exit code 3 gives "exited with code 3".
std::string statusText(int status) {
    if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Reaps the child, killing it first unless it ends on its own within a moment (it has closed
// its report channel, so it is on its way out). The text says how it ended on its own, or
// `otherwise` when it had to be killed.
std::string endChild(pid_t child, std::chrono::milliseconds grace, std::string otherwise) {
    const auto until = Clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return statusText(status);
        // Any wait error other than an interruption returns the fallback text without killing.
        if (ended < 0 && errno != EINTR) return otherwise;
        if (Clock::now() >= until) break;
        ::usleep(20'000);
    }
    ::kill(child, SIGKILL);
    // Reaps the killed child so it leaves no zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return otherwise;
}

}  // namespace

FirstStartReport::FirstStartReport() {
    const char* value = std::getenv(kFirstStartReportVariable);
    if (value == nullptr) return;
    // Copied before unsetenv, which may invalidate getenv's pointer; unsetting keeps the number
    // out of this program's own children.
    const std::string text(value);
    ::unsetenv(kFirstStartReportVariable);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    // Rejects a leading space or plus sign, trailing characters such as "7x", and anything below
    // 3, which covers negatives and the standard streams.
    if (error != std::errc() || end != text.data() + text.size() || descriptor < 3) return;
    // Only a socket is a report channel; anything else under that number is not ours to write.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) return;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    descriptor_ = descriptor;
}

void FirstStartReport::reportHealthy() {
    if (descriptor_ < 0) return;
    // A watcher that is gone must not take this program with it (no SIGPIPE).
    while (::send(descriptor_, &kHealthy, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(descriptor_);
    descriptor_ = -1;
}

// The environment is read and cleared on the first call only.
FirstStartReport& firstStartReport() {
    static FirstStartReport report;
    return report;
}

FirstStartOutcome superviseFirstStart(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds wait,
                                      const InstanceLockHandover& lock) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return {false, "cannot make its report channel: " +
                           native::reason_text(native::last_os_error())};
    }
    // Everything the child needs is made before the fork: after it only exec may follow.
    std::vector<std::string> argumentText{program.string()};
    argumentText.insert(argumentText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argumentText) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string prefix = std::string(kFirstStartReportVariable) + "=";
    std::string reportEntry = prefix + std::to_string(channel[1]);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The prefix includes '=', so only entries for exactly this variable are dropped, and the
        // child sees one value.
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) envp.push_back(*entry);
    }
    envp.push_back(reportEntry.data());
    envp.push_back(nullptr);

    if (lock.release) lock.release();
    // If exec fails, the child exits with 127; the parent then reads end-of-file and reports
    // "exited with code 127".
    const pid_t child = ::fork();
    if (child == 0) {
        ::fcntl(channel[1], F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    // The parent's write end is closed just above in either case, so a read sees end-of-file once
    // the child closes its end or exits.
    if (child < 0) {
        const auto reason = native::reason_text(native::last_os_error());
        ::close(channel[0]);
        if (lock.retake) lock.retake();
        return {false, "cannot start it: " + reason};
    }

    const auto deadline = Clock::now() + wait;
    FirstStartOutcome outcome;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // The child is killed at once. Only whole seconds are shown, so a 1500 ms wait reads
            // "1 s".
            outcome.why = endChild(child, std::chrono::milliseconds(0),
                                   "reported nothing within " +
                                       std::to_string(wait.count() / 1000) + " s");
            break;
        }
        pollfd report{channel[0], POLLIN, 0};
        // Each poll waits at most one second, and the time left is worked out again each round.
        const int ready = ::poll(&report, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char said = 0;
        const ssize_t got = ::read(channel[0], &said, 1);
        if (got < 0 && errno == EINTR) continue;
        // Any other byte, an end-of-file or a read error counts as unhealthy.
        if (got == 1 && said == kHealthy) {
            outcome.healthy = true;
            break;
        }
        // It closed its channel, so it gets two seconds to end on its own before being killed.
        outcome.why = endChild(child, std::chrono::seconds(2), "closed its report unhealthy");
        break;
    }
    ::close(channel[0]);
    // A healthy child keeps the lock.
    if (!outcome.healthy && lock.retake) lock.retake();
    return outcome;
}

}  // namespace hw::updater
