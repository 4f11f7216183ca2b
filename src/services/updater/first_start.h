#pragma once
// The first start of a newly installed version, watched by the version it replaces: the old
// process starts the new program and waits for it to say that it is healthy before it ends,
// so that a release that does not start can be taken back.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hw::updater {

// The environment variable naming the descriptor on which a program started under watch
// reports that it is healthy. Only the watching copy of the program sets it.
inline constexpr char kFirstStartReportVariable[] = "HW_FIRST_START_REPORT_FD";

// The new program's side: the report channel it was started with, if any.
class FirstStartReport {
  public:
    // Whether the program was started under watch (and has not reported yet).
    bool watched() const { return descriptor_ >= 0; }
    // Tells the watching process that this program is healthy; later calls do nothing.
    void reportHealthy();

  private:
    friend FirstStartReport& firstStartReport();
    FirstStartReport();
    int descriptor_ = -1;
};

// This process's report channel. The first call takes it from the environment and removes the
// variable, so that programs started from here do not inherit it: make it before any thread
// starts.
FirstStartReport& firstStartReport();

// The single-instance lock of the user's data folder, given up for the new program to take and
// taken back when the new program failed and is gone. Either may be empty.
struct InstanceLockHandover {
    std::function<void()> release;
    std::function<void()> retake;
};

struct FirstStartOutcome {
    bool healthy = false;
    std::string why;  // when not healthy: "exited with code 3", "reported nothing within 60 s"…
};

// Starts `program` with `arguments` and the report channel, and waits up to `wait` for its
// report. Healthy: the program runs on, no longer watched. Otherwise it is killed if it still
// runs and reaped before this returns, and the lock is taken back.
FirstStartOutcome superviseFirstStart(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds wait,
                                      const InstanceLockHandover& lock);

}  // namespace hw::updater
