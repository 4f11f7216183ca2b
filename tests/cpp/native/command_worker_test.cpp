// The worker that runs native commands off the window's thread: one at a time, in order, and
// without holding up whoever submits.

#include "native/command_worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "native/cups_print_backend.h"
#include "native/native_commands.h"
#include "native/print_job.h"
#include "test_support.h"

namespace hw::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Appends lines to one file from the stand-in tool and from the callbacks alike, so the file
// shows the order in which jobs started, ended and were answered.
void append_line(const fs::path& log, const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    testing::write_text(log, testing::read_file(log) + line + "\n");
}

// Polls up to 600 times at 50 ms, so a condition that never holds gives up after about 30 seconds
// and returns false.
bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {  // a bound only against a hung run, never a timing check
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(NativeCommandWorker, ALongPrintJobHoldsBackTheNextJobButNotItsSubmitter) {
    testing::ScratchFolder folder;
    const fs::path log = folder.path() / "log";
    const fs::path release = folder.path() / "release";
    // `lp -d <name> <file>`: logs its start, waits until the test releases it, logs its end.
    testing::write_script(folder.path() / "lp", "echo \"start $2\" >> '" + log.string() + "'\n" +
                                                    "while [ ! -e '" + release.string() +
                                                    "' ]; do sleep 0.05; done\n" +
                                                    "echo \"end $2\" >> '" + log.string() + "'\n");
    // The third field is the folder the backend writes its label file into, as the timeout test
    // below checks with label_file_name(); here it is the scratch folder, next to the log.
    const auto printing = std::make_shared<CupsPrintBackend>(
        CupsPrintTools{"lpstat", (folder.path() / "lp").string(), folder.path().string()});
    const NativeCommandHandler handler(printing);
    NativeCommandWorker worker(
        [&](std::string_view name, std::string_view args, AttachedBytes* attached,
            const NativeReply& reply) { return handler.handle(name, args, attached, reply); });

    // answer_to builds a callback that first logs "answered <job>" and then fulfils the job's
    // promise, so the log records when the answer was given relative to the tool's own lines.
    std::promise<NativeAnswer> first, second;
    const auto answer_to = [&](std::promise<NativeAnswer>& promise, const std::string& job) {
        return [&promise, &log, job](NativeAnswer answer) {
            append_line(log, "answered " + job);
            promise.set_value(std::move(answer));
        };
    };
    worker.submit("print_pdf", R"({"printer":"first","pdf":[1]})", answer_to(first, "first"));
    // The log file appears only when the script's first echo runs, so this waits until the first
    // job has actually started.
    ASSERT_TRUE(wait_for([&] { return fs::exists(log); })) << "the first job never started";

    // Another thread submits while the first job is still printing, and gets its call back.
    std::thread([&] {
        // join() returns only once submit() returns, so a submit that waited behind the running
        // job would hang the test here instead of passing.
        worker.submit("print_pdf", R"({"printer":"second","pdf":[2]})",
                      answer_to(second, "second"));
    }).join();
    std::this_thread::sleep_for(200ms);  // room for a wrongly started second job to show
    // Only the first job's start line: the second job has not been started while the first is
    // still blocked.
    EXPECT_EQ(testing::read_file(log), "start first\n");

    // The file stays in place, so the first script's loop ends and the second script finds it at
    // once and runs straight through.
    testing::write_text(release, "");
    auto first_answer = first.get_future();
    auto second_answer = second.get_future();
    // Answers come in order, so once the second is ready the first has been set too; get() on the
    // first then returns without waiting.
    ASSERT_EQ(second_answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(first_answer.get().ok);
    EXPECT_TRUE(second_answer.get().ok);
    EXPECT_EQ(
        testing::read_file(log),
        "start first\nend first\nanswered first\nstart second\nend second\nanswered second\n");
}

// A worker built with no handler of its own still serves the file commands. Five commands are
// queued at once and must be answered in exactly that order, the unknown name included.
TEST(NativeCommandWorker, AnswersEveryCommandInArrivalOrder) {
    testing::ScratchFolder folder;
    NativeCommandWorker worker;
    std::mutex mutex;
    std::vector<std::string> answers;
    std::promise<void> done;
    const auto record = [&](NativeAnswer answer) {
        const std::lock_guard lock(mutex);
        // A success is recorded as its JSON value, a failure as its text, so both kinds fit one
        // list.
        answers.push_back(answer.ok ? answer.value.dump() : answer.failure);
    };
    const std::string target = folder / "design.pes";
    worker.submit("write_file", R"({"path":")" + target + R"(","data":[1,2]})", record);
    worker.submit("file_exists", R"({"path":")" + target + R"("})", record);
    // A name in the wrong case is answered with a failure instead of being dropped, which keeps
    // the count of answers equal to the count of submits.
    worker.submit("Write_File", "{}", record);
    worker.submit("remove_file", R"({"path":")" + target + R"("})", record);
    // The last callback signals the end; because answers keep arrival order, all five are recorded
    // by the time done is set.
    worker.submit("file_exists", R"({"path":")" + target + R"("})", [&](NativeAnswer answer) {
        record(std::move(answer));
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(answers, (std::vector<std::string>{"null", "true", "Command Write_File not found",
                                                 "null", "false"}));
}

// A throwing handler must turn into a failed answer for that command only, and the worker must go
// on to the next command.
TEST(NativeCommandWorker, AHandlerThatThrowsFailsOnlyItsCommand) {
    NativeCommandWorker worker(
        [](std::string_view name, std::string_view, AttachedBytes*, const NativeReply& reply) {
            // A std::exception's what() text becomes the failure text, as checked below.
            if (name == "boom") throw std::runtime_error("out of memory");
            if (name == "odd") throw 7;  // not a std::exception: must not end the program either
            reply(NativeAnswer::success(true));
            return true;
        });
    std::promise<NativeAnswer> failed, odd, next;
    worker.submit("boom", "{}", [&](NativeAnswer answer) { failed.set_value(std::move(answer)); });
    worker.submit("odd", "{}", [&](NativeAnswer answer) { odd.set_value(std::move(answer)); });
    worker.submit("file_exists", "{}",
                  [&](NativeAnswer answer) { next.set_value(std::move(answer)); });
    EXPECT_EQ(failed.get_future().get().failure, "out of memory");
    // Anything thrown that is not a std::exception gets this fixed failure text.
    EXPECT_EQ(odd.get_future().get().failure, "native command failed");
    EXPECT_TRUE(next.get_future().get().ok);
}

// "Quit" while the printing tool hangs: the worker ends the tool, drops what is queued, and
// answers nothing more, so the program can end.
TEST(NativeCommandWorker, EndingTheWorkerEndsAToolThatNeverEnds) {
    // The tool writes its own pid and then hangs for ten minutes, far past any bound the test
    // waits.
    testing::ScratchFolder folder;
    const fs::path pid_file = folder.path() / "lp.pid";
    // `exec` replaces the shell with sleep, so the pid written is that of the process that keeps
    // running.
    testing::write_script(folder.path() / "lp",
                          "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    const auto printing = std::make_shared<CupsPrintBackend>(
        CupsPrintTools{"lpstat", (folder.path() / "lp").string(), folder.path().string()});
    const NativeCommandHandler handler(printing);
    // Held in a unique_ptr so the worker can be destroyed on another thread while its job still
    // runs.
    auto worker = std::make_unique<NativeCommandWorker>(
        [&](std::string_view name, std::string_view args, AttachedBytes*,
            const NativeReply& reply) { return handler.handle(name, args, reply); });
    std::atomic<int> answers{0};
    const auto count = [&](NativeAnswer) { ++answers; };
    const std::string queued = folder / "queued.pes";
    // The print job runs first and hangs; the write_file waits in the queue behind it.
    worker->submit("print_pdf", R"({"printer":"Label","pdf":[37,80,68,70]})", count);
    worker->submit("write_file", R"({"path":")" + queued + R"(","data":[1]})", count);
    // The pid file is filled only once the tool is running, so the print job is in progress from
    // here on.
    ASSERT_TRUE(wait_for([&] { return !testing::read_file(pid_file).empty(); }));
    const pid_t tool = std::stoi(testing::read_file(pid_file));

    // Destroying the worker on its own thread lets the test bound the wait: a destructor that
    // waited for the tool would take the full ten minutes.
    auto ended = std::async(std::launch::async, [&] { worker.reset(); });
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready) << "the worker waited for the tool";
    // Signal 0 sends nothing and only checks whether the process exists; kill fails once it is
    // gone.
    EXPECT_TRUE(wait_for([&] { return ::kill(tool, 0) != 0; })) << "the tool still runs";
    // Neither the ended print job nor the dropped write is answered.
    EXPECT_EQ(answers, 0);
    EXPECT_FALSE(fs::exists(queued)) << "a queued command ran after the end";
}

// A spooler that hangs: past its time the tool is ended, the job fails with a text that says
// so, its label file goes, and the commands queued behind it run.
TEST(NativeCommandWorker, AToolPastItsTimeIsEndedAndTheCommandsBehindItRun) {
    testing::ScratchFolder folder;
    const fs::path pid_file = folder.path() / "lp.pid";
    testing::write_script(folder.path() / "lp",
                          "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    CupsPrintTools tools{"lpstat", (folder.path() / "lp").string(), folder.path().string()};
    // A short limit so the hung tool is ended well inside the test's 30 second wait.
    tools.time_limit = 700ms;
    const NativeCommandHandler handler(std::make_shared<CupsPrintBackend>(tools));
    NativeCommandWorker worker([&](std::string_view name, std::string_view args,
                                   AttachedBytes* attached, const NativeReply& reply) {
        return handler.handle(name, args, attached, reply);
    });
    std::promise<NativeAnswer> printed, written;
    const std::string design = folder / "queued.pes";
    // A null printer names no printer at all; the timeout path does not depend on which printer is
    // chosen.
    worker.submit("print_pdf", R"({"printer":null,"pdf":[37,80,68,70]})",
                  [&](NativeAnswer answer) { printed.set_value(std::move(answer)); });
    worker.submit("write_file", R"({"path":")" + design + R"(","data":[1]})",
                  [&](NativeAnswer answer) { written.set_value(std::move(answer)); });

    auto print_answer = printed.get_future();
    ASSERT_EQ(print_answer.wait_for(30s), std::future_status::ready) << "the tool was never ended";
    const NativeAnswer answer = print_answer.get();
    EXPECT_FALSE(answer.ok);
    // The failure text carries the configured limit, 700 ms here.
    EXPECT_EQ(answer.failure,
              "print timeout: the printing tool did not end within 700 ms and was stopped");
    // The pid file was written before the tool hung, so it can be read now that the answer has
    // arrived.
    const pid_t tool = std::stoi(testing::read_file(pid_file));
    EXPECT_TRUE(wait_for([&] { return ::kill(tool, 0) != 0; })) << "the tool still runs";
    // The backend removes its label file from the temp folder even when the tool had to be ended.
    EXPECT_FALSE(fs::exists(folder.path() / label_file_name())) << "the label file stayed";

    // The command queued behind the timed-out job still runs and succeeds.
    auto write_answer = written.get_future();
    ASSERT_EQ(write_answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(write_answer.get().ok);
    EXPECT_TRUE(fs::exists(design));
}

// The handler hangs in the worker's own thread, with no child process the worker could end. Ending
// the worker must still return, and the late answer must reach nobody.
TEST(NativeCommandWorker, AWaitOutsideAnyProgramIsBoundedAndItsAnswerDropped) {
    std::promise<void> release;
    // The shared_future is copied into the handler, so the handler keeps its own handle to the
    // release signal while it waits.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> answers{0};
    // The 200 ms second argument is the bound the test's name refers to; reset() below must return
    // while the handler is still blocked.
    auto worker = std::make_unique<NativeCommandWorker>(
        [&, released](std::string_view, std::string_view, AttachedBytes*,
                      const NativeReply& reply) {
            started = true;
            released.wait();  // a write to a drive that stopped answering
            reply(NativeAnswer::success(true));
            finished = true;
            return true;
        },
        200ms);
    worker->submit("write_file", "{}", [&](NativeAnswer) { ++answers; });
    ASSERT_TRUE(wait_for([&] { return started.load(); }));
    // reset() runs on its own thread so a destructor that waited on the handler would fail the
    // check below instead of hanging the test.
    auto ended = std::async(std::launch::async, [&] { worker.reset(); });
    ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
    // Unblocks the handler, which now calls reply after its worker is gone.
    release.set_value();
    // The handler still refers to locals of this test; waiting until it has finished keeps them
    // alive until its last use.
    EXPECT_TRUE(wait_for([&] { return finished.load(); }));
    // The reply made after the end was dropped.
    EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace hw::native
