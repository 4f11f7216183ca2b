#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QLocalServer;
class QLockFile;

namespace hw {

// This process is the one instance of the program for its user and data folder while it
// holds the lock file `instance.lock` there. It answers later starts over a local socket whose
// name (random, so no other user can take it first; in the user's runtime folder where there
// is one) it writes beside the lock in `instance.socket`: they hand over to it and end. Only
// the holder writes the settings file.
class InstanceLock {
  public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // What a later start's hand-over does here (the window is shown and raised); called on
    // the main thread. Before it is set, a hand-over only ends the later start.
    void onHandOver(std::function<void()> handOver);

    // For a supervised first start of another copy of the program (a new version the updater
    // installed): stops answering later starts and unlocks, so that the program started next
    // takes the lock as its own and does not hand over to this one. The settings file is that
    // program's from now on; this one must not write it until takeBack() succeeded.
    void release();

    // Takes the lock back once the program it was released for has ended, waiting for that at
    // most `wait`, and answers later starts again. The error text when the lock could not be
    // had (the other program still holds it); release() state is kept then.
    std::optional<std::string> takeBack(std::chrono::milliseconds wait);

    // Whether this process holds the lock now (false between release() and takeBack()).
    bool held() const;

    // The lock file's path.
    QString lockFile() const;

  private:
    friend struct InstanceLockAccess;
    explicit InstanceLock(QString folder);
    bool tryLock(std::chrono::milliseconds wait);
    // Listens under a new name and writes it beside the lock; the error text when it cannot.
    std::optional<std::string> answerLaterStarts();
    void stopAnswering();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> handOver_;
};

// A later start found the holder and handed over to it.
struct HandedOver {};
// The data folder cannot hold a lock file (it cannot be made, or is read-only or full): the
// program runs without one, since nothing it does could be kept there either.
struct LockUnavailable {
    std::string reason;
};
// Another process holds the lock but answered no hand-over in the time given.
struct HolderSilent {
    std::string text;
};

using InstanceClaim =
    std::variant<std::unique_ptr<InstanceLock>, HandedOver, LockUnavailable, HolderSilent>;

// How long a start keeps trying while the holder neither answers nor ends: it may be starting
// (its event loop not yet running) or ending (its last save under way).
inline constexpr std::chrono::milliseconds kHandOverPatience = std::chrono::seconds(15);

// Takes the instance lock of `dataFolder` (made when missing), or hands over to the process
// that holds it. A lock left by a process that no longer runs (a crash) is taken over. Needs
// the application object; the hand-over answer comes from the holder's event loop.
InstanceClaim claimInstance(const QString& dataFolder,
                            std::chrono::milliseconds patience = kHandOverPatience);

}  // namespace hw
