#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "native/child_group.h"
#include "native/child_process.h"

extern char** environ;

namespace hw::native {
namespace {

// Owns the spawn settings: the child starts with no signal blocked and SIGPIPE at its
// default, whatever the calling thread had, plus the given stream redirections.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &pipe);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void open(int fd, const char* path, int flags) {
        posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
    }
    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

    // The child's id, or the error that kept it from starting.
    std::variant<pid_t, OsError> spawn(const ChildCommand& command) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(command.program.c_str()));
        for (const auto& argument : command.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int error = ::posix_spawnp(&pid, command.program.c_str(), &actions_, &attributes_,
                                         argv.data(), environ);
        if (error != 0) return os_error(error);
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

// Ends the child with SIGKILL when another thread ends the group (a tool that never ends).
ChildMembership join_group(pid_t pid) {
    return ChildMembership([pid] { ::kill(pid, SIGKILL); });
}

std::variant<int, OsError> wait_for(pid_t pid, ChildMembership& membership) {
    // Waits without reaping first: while the group may still end the child, its id must stay
    // its own and not pass to a new process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) break;
    }
    membership.leave();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return last_os_error();
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) return true;  // nothing left to wait for: wait_for says why
    }
    return info.si_pid != 0;
}

}  // namespace

std::optional<std::string> run_and_capture(const ChildCommand& command) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    SpawnSetup setup;
    setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    setup.dup(pipe_ends[1], STDOUT_FILENO);
    setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    const auto started = setup.spawn(command);
    ::close(pipe_ends[1]);
    if (!std::holds_alternative<pid_t>(started)) {
        ::close(pipe_ends[0]);
        return std::nullopt;
    }
    ChildMembership membership = join_group(std::get<pid_t>(started));

    std::string output;
    bool read_failed = false;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            read_failed = true;
            break;
        }
    }
    ::close(pipe_ends[0]);
    const auto ended = wait_for(std::get<pid_t>(started), membership);
    if (read_failed || !std::holds_alternative<int>(ended)) return std::nullopt;
    return output;
}

std::variant<int, OsError> run_and_wait(const ChildCommand& command) {
    SpawnSetup setup;
    const auto started = setup.spawn(command);
    if (const auto* error = std::get_if<OsError>(&started)) return *error;
    ChildMembership membership = join_group(std::get<pid_t>(started));
    return wait_for(std::get<pid_t>(started), membership);
}

std::variant<int, OsError, TimedOut> run_and_wait_within(const ChildCommand& command,
                                                         std::chrono::milliseconds limit) {
    SpawnSetup setup;
    const auto started = setup.spawn(command);
    if (const auto* error = std::get_if<OsError>(&started)) return *error;
    const pid_t pid = std::get<pid_t>(started);
    ChildMembership membership = join_group(pid);

    // Looked at every few milliseconds: a print job takes seconds, and no signal or extra
    // thread is needed to stop waiting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);  // not reaped yet: the id is still this child's
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto ended = wait_for(pid, membership);
    if (timed_out) return TimedOut{};
    if (const auto* error = std::get_if<OsError>(&ended)) return *error;
    return std::get<int>(ended);
}

}  // namespace hw::native
