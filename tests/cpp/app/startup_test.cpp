#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/run.h"
#include "app/worker_thread.h"

namespace hw {
namespace {

TEST(ContextThread, NameAndStack) {
    EXPECT_EQ(std::strlen(kContextThreadName), 32u);
    EXPECT_EQ(kContextThreadStack, 8u * 1024 * 1024);

    // The work looks at its own thread first thing: the name is already there, every time,
    // however the threads are scheduled. Busy threads on every core make the starting thread
    // lose the processor right after the start, as it does on a loaded machine.
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&busy] {
            while (busy) {
            }
        });
    }
    struct StopLoad {
        std::atomic<bool>& busy;
        std::vector<std::thread>& load;
        ~StopLoad() {
            busy = false;
            for (auto& thread : load) thread.join();
        }
    } stopLoad{busy, load};
    for (int round = 0; round < 500; ++round) {
        std::size_t stack = 0;
        char name[16] = {};
        auto spawned = WorkerThread::spawn(kContextThreadName, kContextThreadStack, [&] {
            pthread_getname_np(pthread_self(), name, sizeof name);
            pthread_attr_t attributes;
            pthread_getattr_np(pthread_self(), &attributes);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WorkerThread>>(spawned));
        EXPECT_TRUE(std::get<std::unique_ptr<WorkerThread>>(spawned)->join());
        EXPECT_GE(stack, kContextThreadStack);
        ASSERT_STREQ(name, "creates-the-bui") << "round " << round;  // what Linux keeps
    }
}

TEST(ContextThread, FailureIsReportedByTheThreadAndSeenByJoin) {
    // Capture before the thread starts: it may report before spawn even returns.
    testing::internal::CaptureStderr();
    auto spawned = WorkerThread::spawn("worker", 1 << 20, [] { throw std::runtime_error("no"); });
    const bool ok = std::get<std::unique_ptr<WorkerThread>>(spawned)->join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'worker' failed: no\n");
}

TEST(ContextThread, AStackTheSystemCannotGiveIsAnErrorText) {
    auto spawned = WorkerThread::spawn("worker", std::size_t{1} << 46, [] {});
    ASSERT_TRUE(std::holds_alternative<std::string>(spawned));
    EXPECT_NE(std::get<std::string>(spawned).find(" (os error "), std::string::npos);
}

TEST(Startup, FailedContextEndsWithCode101BeforeAnyWindow) {
    EXPECT_EQ(std::strlen(kContextFailedLine), 55u);
    char program[] = "hoopwright-voru";
    char* argv[] = {program, nullptr};
    EXPECT_EXIT(runProgram(1, argv,
                           [](EmbeddedPageAssets) -> AppContext {
                               throw std::runtime_error("broken configuration");
                           }),
                testing::ExitedWithCode(101),
                "thread 'creates-the-built-in-app-context' failed: broken configuration\n"
                "error: the built-in context failed while being created\n$");
}

TEST(Startup, AThreadRefusedWhileTheHostIsAssembledEndsWithCode101) {
    char program[] = "hoopwright-voru";
    char* argv[] = {program, nullptr};
    EXPECT_EXIT(
        {
            // Every thread started with the default attributes now asks for a stack that the
            // system cannot give, as when the process is out of threads or memory.
            pthread_attr_t huge;
            pthread_attr_init(&huge);
            pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
            pthread_setattr_default_np(&huge);
            std::exit(runProgram(1, argv, [](EmbeddedPageAssets) -> AppContext {
                throw std::runtime_error("the context must not be reached");
            }));
        },
        testing::ExitedWithCode(101), "error while running the application: .+\n");
}

}  // namespace
}  // namespace hw
