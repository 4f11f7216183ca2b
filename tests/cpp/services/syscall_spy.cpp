/*
 * Interposes on open, open64, openat, chmod, fchmod and fchmodat by defining them in the test
 * process. While a SyscallSpy is alive, each call is recorded, then forwarded to the next
 * definition found through dlsym with RTLD_NEXT. Records live in file-scope vectors guarded by one
 * mutex. Constructing a spy clears them and turns recording on, destroying it turns recording off,
 * and the accessors return copies.
 */
#include "syscall_spy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <mutex>

namespace hw::test {
namespace {

std::mutex mutex;
bool recording = false;
std::vector<CreateCall> created;
std::vector<std::string> changed;

template <typename Function>
Function next(const char* name) {
    // RTLD_NEXT skips this object and finds the C library's definition, so the spy can call
    // through without recursing into itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void recordCreate(const char* path, int flags, mode_t mode) {
    // Only opens that may create a file are kept; other opens are forwarded without a record.
    if ((flags & O_CREAT) == 0) return;
    const std::lock_guard lock(mutex);
    // A null path is stored as an empty string so the record can still be built.
    if (recording) created.push_back({path ? path : "", flags, static_cast<unsigned>(mode)});
}

void recordChange(std::string what) {
    const std::lock_guard lock(mutex);
    if (recording) changed.push_back(std::move(what));
}

int recordedOpen(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode) {
    recordCreate(path, flags, mode);
    return real(path, flags, mode);
}

mode_t modeArgument(int flags, va_list arguments) {
    // The mode exists as a variadic argument only when O_CREAT or O_TMPFILE is set, so it is read
    // only then. It is read as int because variadic arguments narrower than int are promoted.
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

SyscallSpy::SyscallSpy() {
    const std::lock_guard lock(mutex);
    // Clearing at construction means each spy sees only the calls made during its own lifetime.
    created.clear();
    changed.clear();
    recording = true;
}

SyscallSpy::~SyscallSpy() {
    const std::lock_guard lock(mutex);
    // Recording stops, but the records are kept until the next spy clears them.
    recording = false;
}

std::vector<CreateCall> SyscallSpy::creates() const {
    const std::lock_guard lock(mutex);
    return created;
}

std::vector<std::string> SyscallSpy::permissionChanges() const {
    const std::lock_guard lock(mutex);
    return changed;
}

}  // namespace hw::test

// The process's own definitions come before the C library's: each records, then hands on.
// Named by their symbols, so that a header's redirection of open to open64 changes nothing.
extern "C" {
int spyOpen(const char* path, int flags, ...) __asm__("open");
int spyOpen64(const char* path, int flags, ...) __asm__("open64");
int spyOpenat(int dir, const char* path, int flags, ...) __asm__("openat");
int spyChmod(const char* path, mode_t mode) __asm__("chmod");
int spyFchmod(int fd, mode_t mode) __asm__("fchmod");
int spyFchmodat(int dir, const char* path, mode_t mode, int flags) __asm__("fchmodat");

int spyOpen(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hw::test::modeArgument(flags, arguments);
    va_end(arguments);
    // The real function is looked up on the first call only and kept in a function-local static.
    static const auto real = hw::test::next<int (*)(const char*, int, ...)>("open");
    return hw::test::recordedOpen(real, path, flags, mode);
}

int spyOpen64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hw::test::modeArgument(flags, arguments);
    va_end(arguments);
    static const auto real = hw::test::next<int (*)(const char*, int, ...)>("open64");
    return hw::test::recordedOpen(real, path, flags, mode);
}

int spyOpenat(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = hw::test::modeArgument(flags, arguments);
    va_end(arguments);
    hw::test::recordCreate(path, flags, mode);
    static const auto real = hw::test::next<int (*)(int, const char*, int, ...)>("openat");
    // The mode is always passed on; without O_CREAT or O_TMPFILE it is 0 and unused by the callee.
    return real(dir, path, flags, mode);
}

int spyChmod(const char* path, mode_t mode) {
    hw::test::recordChange("chmod " + std::string(path) + " " + std::to_string(mode));
    static const auto real = hw::test::next<int (*)(const char*, mode_t)>("chmod");
    return real(path, mode);
}

int spyFchmod(int fd, mode_t mode) {
    // fchmod has no path, so only the mode is recorded.
    hw::test::recordChange("fchmod " + std::to_string(mode));
    static const auto real = hw::test::next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

int spyFchmodat(int dir, const char* path, mode_t mode, int flags) {
    // Recorded with the same "chmod" text as chmod; the directory descriptor and flags are not
    // recorded.
    hw::test::recordChange("chmod " + std::string(path) + " " + std::to_string(mode));
    static const auto real = hw::test::next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return real(dir, path, mode, flags);
}
}
