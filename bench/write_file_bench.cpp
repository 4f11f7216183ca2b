// write_file as the page calls it for a 4 MB design: the argument text is decoded and the
// file written (temporary file, flush, rename). Compared with writing the same bytes directly.
//
//   bench_write_file [--benchmark_* options]
//
// Prints MB/s of argument text for the command and, at the end, how many times longer the
// command takes than a direct write (plain, and with the flush the command does).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "native/command_arguments.h"
#include "native/native_commands.h"

namespace {

using hw::native::NativeAnswer;

// 4,194,304 bytes; main prints it as "4 MB" by shifting right 20.
constexpr std::size_t kDesignSize = 4 * 1024 * 1024;

// Holds the design bytes and the write_file arguments that carry them as a JSON array of decimal
// numbers. Uniform random bytes average about 2.57 digits plus a comma each, so the text is about
// 15 MB for 4 MiB of design.
struct Workload {
    std::filesystem::path folder;
    std::string target;
    std::vector<std::uint8_t> design;
    std::string args_json;

    Workload() {
        std::string pattern = (std::filesystem::temp_directory_path() / "hw-bench-XXXXXX").string();
        // Without a temporary folder there is no target to write, so the process stops.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        target = (folder / "design.pes").string();

        // The fixed seed 42 gives the same design and argument text on every run.
        std::mt19937 random(42);
        design.resize(kDesignSize);
        for (auto& byte : design) byte = static_cast<std::uint8_t>(random());

        args_json = R"({"path":")" + target + R"(","data":[)";
        // An upper bound: at most three digits and a comma per byte, plus room for the path and
        // brackets, so the appends do not reallocate.
        args_json.reserve(design.size() * 4 + 64);
        for (std::size_t i = 0; i < design.size(); ++i) {
            if (i != 0) args_json += ',';
            args_json += std::to_string(design[i]);
        }
        args_json += "]}";
    }
    // Runs at program exit, because the only instance is a function-local static.
    ~Workload() { std::filesystem::remove_all(folder); }
};

// Built on the first call, which each benchmark makes before its timed loop. Building the 15 MB
// text is therefore never timed, and main's summary reads the same instance.
Workload& workload() {
    static Workload instance;
    return instance;
}

void BM_WriteFileCommand(benchmark::State& state) {
    const auto& work = workload();
    // One handler per benchmark run, created outside the timed loop, so only the handling of each
    // command is measured.
    const hw::native::NativeCommandHandler handler(hw::native::make_system_print_backend());
    for (auto _ : state) {
        bool ok = false;
        // An iteration counts as failed unless the answer callback has set ok by the time handle
        // returns.
        handler.handle("write_file", work.args_json, [&](NativeAnswer answer) { ok = answer.ok; });
        if (!ok) state.SkipWithError("write_file failed");
    }
    // Bytes are counted as argument text, about 3.6 times the design size. This is why the summary
    // compares times rather than the MB/s columns.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work.args_json.size()));
}

void BM_DecodeArguments(benchmark::State& state) {
    const auto& work = workload();
    for (auto _ : state) {
        auto args = hw::native::CommandArguments::parse(work.args_json);
        auto data = args.bytes("write_file", "data");
        benchmark::DoNotOptimize(data.value().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work.args_json.size()));
}

void write_directly(benchmark::State& state, bool flush) {
    const auto& work = workload();
    for (auto _ : state) {
        // Overwrites the target in place, with no temporary file or rename, as the baseline the
        // command is compared against.
        const int fd = ::open(work.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, work.design.data(), work.design.size()) !=
                          static_cast<ssize_t>(work.design.size())) {
            state.SkipWithError("direct write failed");
        }
        if (flush) ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * work.design.size()));
}

void BM_DirectWrite(benchmark::State& state) { write_directly(state, false); }
void BM_DirectWriteFlushed(benchmark::State& state) { write_directly(state, true); }

// Real time is used because time spent blocked in fsync or rename is not CPU time, and MinTime of
// 2 s gives the slow flushed rows enough iterations.
BENCHMARK(BM_WriteFileCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DecodeArguments)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DirectWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DirectWriteFlushed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    // Records the real time per iteration of each plain run under its function name. Aggregate
    // rows and runs that reported an error are skipped, so they never enter the summary.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Each line is printed only for benchmarks that ran, so a --benchmark_filter that leaves some
    // out does not make at() throw.
    const auto& s = reporter.seconds;
    const auto has = [&](const char* name) { return s.count(name) != 0; };
    const double text_mb = static_cast<double>(workload().args_json.size()) / 1e6;
    std::printf("\nargument text: %.1f MB for a %zu MB design\n", text_mb, kDesignSize >> 20);
    if (has("BM_WriteFileCommand")) {
        const double command = s.at("BM_WriteFileCommand");
        std::printf("write_file: %.1f ms, %.0f MB/s of argument text (goal: 300)\n", command * 1e3,
                    text_mb / command);
        if (has("BM_DecodeArguments")) {
            std::printf("  of which decoding: %.1f ms, %.0f MB/s\n",
                        s.at("BM_DecodeArguments") * 1e3, text_mb / s.at("BM_DecodeArguments"));
        }
        if (has("BM_DirectWrite")) {
            // A ratio above 1 means the command took that many times as long as the plain write.
            std::printf("write_file / direct write: %.2fx\n", command / s.at("BM_DirectWrite"));
        }
        if (has("BM_DirectWriteFlushed")) {
            std::printf("write_file / direct write with flush: %.2fx\n",
                        command / s.at("BM_DirectWriteFlushed"));
        }
    }
    return 0;
}
