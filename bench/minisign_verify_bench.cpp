// Checking an update's signature, against the `minisign` tool on the same file in the same run.
// The goal: the updater's check of the open package (verifyMinisignOpenFile, what it runs
// before installing) takes at most 1.2 times as long as `minisign -V`.
//
//   bench/updater.sh verify                   (Release build in build-bench/, then runs this)
//   bench_minisign_verify [MB] [rounds]       (default: a 100 MB package, 7 rounds)
//
// A throwaway key pair and the package are made in a temporary folder; the package is read
// once by each side before timing, so both hash from the page cache. The rounds alternate the
// two sides; each side's median is reported (the tool's time includes starting its process,
// which is what the goal compares against). Exit code 1 when the ratio is above 1.2.

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "services/updater/minisign.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.2;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_minisign_verify: %s\n", message.c_str());
    std::exit(2);
}

// Runs a program without a shell; true when it exits with 0.
bool run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start " + arguments[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

void writeRandomFile(const fs::path& path, std::size_t size) {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size;) {
        for (auto& word : block) word = random();
        const auto piece = std::min(size - written, block.size() * sizeof(block[0]));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        written += piece;
    }
    if (!out.flush()) fail("cannot write " + path.string());
}

template <typename Work>
double seconds(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 100;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
    if (megabytes == 0 || rounds < 1) fail("usage: bench_minisign_verify [MB] [rounds]");

    std::string pattern = (fs::temp_directory_path() / "hw-minisign-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
    const fs::path folder = pattern;
    const auto pub = (folder / "bench.pub").string();
    const auto key = (folder / "bench.key").string();
    const auto package = (folder / "package.tar.gz").string();
    const auto sig = (folder / "package.tar.gz.minisig").string();

    if (!run({"minisign", "-G", "-W", "-p", pub, "-s", key})) fail("minisign -G failed");
    writeRandomFile(package, megabytes * 1000 * 1000);
    if (!run({"minisign", "-S", "-s", key, "-m", package, "-x", sig})) fail("minisign -S failed");
    const auto publicKeyText = base64(readFile(pub));
    const auto signatureText = base64(readFile(sig));

    const auto tool = [&] {
        if (!run({"minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", package})) {
            fail("minisign -V refused the package");
        }
    };
    const auto ours = [&] {
        const int descriptor = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) fail("cannot open the package");
        const auto failure =
            hw::updater::verifyMinisignOpenFile(descriptor, signatureText, publicKeyText);
        ::close(descriptor);
        if (failure) fail("verifyMinisignOpenFile refused the package: " + *failure);
    };
    tool();  // warm: the page cache holds the package for both sides
    ours();
    std::vector<double> toolTimes, ourTimes;
    for (int round = 0; round < rounds; ++round) {
        toolTimes.push_back(seconds(tool));
        ourTimes.push_back(seconds(ours));
    }
    fs::remove_all(folder);

    const double toolTime = median(toolTimes), ourTime = median(ourTimes);
    const double ratio = ourTime / toolTime;
    const double mb = static_cast<double>(megabytes);
    std::printf("package: %zu MB, %d rounds, medians\n", megabytes, rounds);
    std::printf("minisign -V:            %7.1f ms  (%.0f MB/s)\n", toolTime * 1e3, mb / toolTime);
    std::printf("verifyMinisignOpenFile: %7.1f ms  (%.0f MB/s)\n", ourTime * 1e3, mb / ourTime);
    std::printf("ratio: %.2fx (goal: at most %.1fx)\n", ratio, kGoal);
    return ratio <= kGoal ? 0 : 1;
}
