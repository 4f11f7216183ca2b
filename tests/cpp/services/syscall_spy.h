#pragma once
// Records how this process creates files and changes permissions, as the system calls see
// it: the only way to tell that a file was never, not even for a moment, open to others.

#include <string>
#include <vector>

namespace hw::test {

struct CreateCall {
    std::string path;
    int flags;
    unsigned mode;
};

// Recording runs from construction to destruction; one spy at a time.
class SyscallSpy {
  public:
    SyscallSpy();
    ~SyscallSpy();
    SyscallSpy(const SyscallSpy&) = delete;
    SyscallSpy& operator=(const SyscallSpy&) = delete;

    // Every open/openat with O_CREAT, by path as given.
    std::vector<CreateCall> creates() const;
    // Every chmod, fchmod and fchmodat, as "chmod <path> <mode>" / "fchmod <mode>".
    std::vector<std::string> permissionChanges() const;
};

}  // namespace hw::test
