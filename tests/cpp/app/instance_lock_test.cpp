#include "app/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

namespace hw {
namespace {

using namespace std::chrono_literals;

// Claims on a thread of its own while this one runs its event loop, as a second process's
// start would while the holder's loop answers.
InstanceClaim claimBeside(const QString& folder, std::chrono::milliseconds patience) {
    InstanceClaim claim;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { claim = claimInstance(folder, patience); }));
    thread->start();
    QElapsedTimer waited;
    waited.start();
    while (!thread->isFinished() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    thread->wait();
    return claim;
}

InstanceLock& heldLock(InstanceClaim& claim) {
    auto* lock = std::get_if<std::unique_ptr<InstanceLock>>(&claim);
    if (!lock || !*lock) throw std::runtime_error("the lock was not taken");
    return **lock;
}

class InstanceLockTest : public ::testing::Test {
  protected:
    QTemporaryDir home_;
    QString folder_ = home_.filePath("com.hoopwright.voru");
};

TEST_F(InstanceLockTest, TheFirstStartHoldsItAndALaterOneHandsOverToIt) {
    auto first = claimInstance(folder_);
    InstanceLock& lock = heldLock(first);
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(QFile::exists(lock.lockFile()));
    int handOvers = 0;
    lock.onHandOver([&] { ++handOvers; });

    for (int start = 1; start <= 2; ++start) {
        auto later = claimBeside(folder_, 5s);
        EXPECT_TRUE(std::holds_alternative<HandedOver>(later)) << "start " << start;
        EXPECT_EQ(handOvers, start);
    }
    EXPECT_TRUE(lock.held());
}

TEST_F(InstanceLockTest, AHolderThatDoesNotAnswerIsReportedOnceThePatienceIsOver) {
    auto first = claimInstance(folder_);
    heldLock(first);
    // This thread's event loop does not run: the holder never answers.
    auto later = claimInstance(folder_, 500ms);
    ASSERT_TRUE(std::holds_alternative<HolderSilent>(later));
    EXPECT_NE(std::get<HolderSilent>(later).text.find("instance.lock"), std::string::npos);
}

// A crash leaves the lock file, the socket's name and the socket behind.
TEST_F(InstanceLockTest, ALockWhoseProcessIsGoneIsTakenOver) {
    ASSERT_TRUE(QDir().mkpath(folder_));
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    QFile lockFile(QDir(folder_).filePath("instance.lock"));
    ASSERT_TRUE(lockFile.open(QIODevice::WriteOnly));
    lockFile.write(QByteArray::number(gone) + "\napp_tests\n" +
                   QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                   '\n' + QSysInfo::bootUniqueId() + '\n');
    lockFile.close();
    QFile nameFile(QDir(folder_).filePath("instance.socket"));
    ASSERT_TRUE(nameFile.open(QIODevice::WriteOnly));
    nameFile.write("hoopwright-voru-00000000000000000000000000000000\n");
    nameFile.close();

    auto claim = claimInstance(folder_, 2s);
    InstanceLock& lock = heldLock(claim);
    EXPECT_TRUE(lock.held());
    int handOvers = 0;
    lock.onHandOver([&] { ++handOvers; });
    EXPECT_TRUE(std::holds_alternative<HandedOver>(claimBeside(folder_, 5s)));
    EXPECT_EQ(handOvers, 1);
}

// The updater lends the lock to the new version it starts, and takes it back once that is gone.
TEST_F(InstanceLockTest, ReleasedTheNextStartHoldsItAndTakeBackWaitsForItsEnd) {
    auto first = claimInstance(folder_);
    InstanceLock& lock = heldLock(first);
    int handOvers = 0;
    lock.onHandOver([&] { ++handOvers; });
    lock.release();
    EXPECT_FALSE(lock.held());

    auto next = claimInstance(folder_, 5s);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(next))
        << "the program started after the release took the lock as its own";
    EXPECT_EQ(handOvers, 0);

    const auto refused = lock.takeBack(300ms);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("still held"), std::string::npos);
    EXPECT_FALSE(lock.held());

    std::get<std::unique_ptr<InstanceLock>>(next).reset();  // the new version ended
    EXPECT_EQ(lock.takeBack(1s), std::nullopt);
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(std::holds_alternative<HandedOver>(claimBeside(folder_, 5s)));
    EXPECT_EQ(handOvers, 1);
}

TEST_F(InstanceLockTest, AFolderThatCannotBeMadeLeavesTheProgramWithoutALock) {
    QFile blocker(home_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto claim = claimInstance(home_.filePath("file/com.hoopwright.voru"), 1s);
    ASSERT_TRUE(std::holds_alternative<LockUnavailable>(claim));
}

}  // namespace
}  // namespace hw
