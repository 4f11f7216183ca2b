/*
 * Runs the hw-devcloud executable as a child process and checks its command-line behaviour. This
 * covers its first output lines, loopback-only listening, exit codes for signals and errors, demo
 * seeding, and how it keeps and restores a state file. Process starts the binary with its stdout
 * and stderr on pipes and reads them line by line. It kills and reaps the child when it goes out
 * of scope unless waitForExit already did. Tests take the port from the first stdout line, since
 * --port 0 lets the server pick a free one.
 */
#include <ifaddrs.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "test_client.hpp"

extern char** environ;

namespace devcloud::testing {
namespace {

// The hw-devcloud executable as scripts and the Node tests start it.
class Process {
  public:
    // Spawns HW_DEVCLOUD_EXE with the given arguments and the current environment. If a pipe
    // cannot be made, the object stays empty: pid_ is -1 and both streams are null, so reads
    // return "".
    explicit Process(std::vector<std::string> arguments) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // The child must not keep the read ends open.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        // The program path becomes argv[0]. The argv pointers point into arguments, which lives
        // until posix_spawn has returned.
        arguments.insert(arguments.begin(), HW_DEVCLOUD_EXE);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, HW_DEVCLOUD_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        stdout_ = ::fdopen(out[0], "r");
        stderr_ = ::fdopen(err[0], "r");
    }
    // A child still running is killed with SIGKILL and reaped, so no test leaves a server bound to
    // a port.
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_) std::fclose(stdout_);
        if (stderr_) std::fclose(stderr_);
    }

    // Blocks until a full line, end-of-file or 511 bytes have arrived.
    std::string line() { return readLine(stdout_); }
    std::string errorLine() { return readLine(stderr_); }

    // Sends the signal and returns the exit status.
    int stop(int signal) {
        ::kill(pid_, signal);
        // Returns the status of the child after the signal.
        return waitForExit();
    }
    // Waits for the child and clears pid_, so the destructor does not signal an already reaped
    // process.
    int waitForExit() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A normal exit gives its code. Death by a signal gives 128 plus the signal number, as
        // shells report it; SIGKILL (9), for example, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    // Returns one line without its newline, or "" on a null stream or end-of-file. A longer line
    // comes back in 511-byte pieces.
    static std::string readLine(FILE* stream) {
        char buffer[512];
        if (!stream || !std::fgets(buffer, sizeof buffer, stream)) return "";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    FILE* stderr_ = nullptr;
};

// The whole line must match the loopback announcement; otherwise this returns -1, which the tests'
// ASSERT_GT rejects.
int portOf(const std::string& listeningLine) {
    std::smatch match;
    const std::regex pattern("devcloud listening on http://127\\.0\\.0\\.1:(\\d+)");
    if (!std::regex_match(listeningLine, match, pattern)) return -1;
    return std::stoi(match[1]);
}

// Addresses of this machine other than loopback, where the server must not answer.
std::vector<std::string> outsideAddresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    // When interfaces cannot be listed, the check against outside addresses is skipped.
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Only IPv4 entries are checked; entries with no address are skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char host[NI_MAXHOST];
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            std::string(host).rfind("127.", 0) != 0) {
            found.emplace_back(host);
        }
    }
    ::freeifaddrs(list);
    return found;
}

TEST(Executable, PrintsItsAddressServesLoopbackOnlyAndStopsOnTerm) {
    // Port 0 makes the server choose a free port and print it on its first line.
    Process server({"--port", "0"});
    const std::string first = server.line();
    const int port = portOf(first);
    ASSERT_GT(port, 0) << "first line: " << first;

    httplib::Client v4("127.0.0.1", port);
    // A request without a token still reaching the bridge and answering 401 proves the server
    // answers on IPv4 loopback.
    EXPECT_EQ(v4.Get("/api/bridge/queue")->status, 401);
    httplib::Client v6("::1", port);
    // IPv6 loopback is checked only when a connection succeeds there.
    if (auto answer = v6.Get("/api/bridge/queue")) {
        EXPECT_EQ(answer->status, 401);
    }

    for (const auto& address : outsideAddresses()) {
        httplib::Client outside(address, port);
        // A 2-second connection timeout bounds each address that must not answer.
        outside.set_connection_timeout(2);
        EXPECT_FALSE(outside.Get("/api/bridge/queue")) << "answered on " << address;
    }
    // SIGTERM must lead to an orderly exit with code 0.
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(Executable, DemoPrintsAPairingCodeForASeededWorkshop) {
    Process server({"--port", "0", "--demo"});
    const int port = portOf(server.line());
    ASSERT_GT(port, 0);
    std::smatch match;
    // The demo prints its pairing code on the second stdout line.
    const std::string second = server.line();
    ASSERT_TRUE(std::regex_match(second, match, std::regex("demo pairing code: ([A-Z0-9]{8})")))
        << second;

    httplib::Client client("127.0.0.1", port);
    auto paired = client.Post("/api/bridge/pair",
                              json{{"code", match[1]}, {"type", "desktop"}, {"name", "pc"}}.dump(),
                              "application/json");
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200);
    const httplib::Headers bearer = {
        {"Authorization", "Bearer " + json::parse(paired->body)["deviceToken"].get<std::string>()}};

    const json machines = json::parse(client.Get("/api/bridge/machines", bearer)->body)["machines"];
    ASSERT_EQ(machines.size(), 2u);
    EXPECT_EQ(machines[0]["format"], "PES");
    EXPECT_EQ(machines[1]["format"], "DST");
    // Binding the second machine, the DST one, makes its orders the queue.
    client.Post("/api/bridge/bind", bearer, json{{"machineId", machines[1]["id"]}}.dump(),
                "application/json");
    const json items = json::parse(client.Get("/api/bridge/queue", bearer)->body)["items"];
    ASSERT_FALSE(items.empty());
    const std::string design =
        client.Get("/api/bridge/items/" + items[0]["id"].get<std::string>() + "/file", bearer)
            ->body;
    EXPECT_EQ(design.rfind("LA:", 0), 0u) << "a DST file starts with its label field";
    EXPECT_EQ(json::parse(client.Get("/api/bridge/labels/pending", bearer)->body)["ids"].size(),
              1u);
    // SIGINT must also end the server with exit code 0.
    EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST(Executable, ATakenPortOrBadArgumentsEndWithAMessage) {
    Process first({"--port", "0"});
    const int port = portOf(first.line());
    ASSERT_GT(port, 0);

    // The second server asks for the port the first holds. It must print the exact refusal on
    // stderr and exit with 1.
    Process second({"--port", std::to_string(port)});
    EXPECT_EQ(second.errorLine(),
              "hw-devcloud: cannot listen on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(second.waitForExit(), 1);

    // The misspelt option must give a usage line on stderr and exit code 2.
    Process confused({"--prot", "3030"});
    EXPECT_EQ(confused.errorLine().rfind("usage: hw-devcloud", 0), 0u);
    EXPECT_EQ(confused.waitForExit(), 2);
}

// Returns the code from the demo's second line, or "" when the line does not match.
std::string pairingCodeOf(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, std::regex("demo pairing code: ([A-Z0-9]{8})"))) return "";
    return match[1];
}

// Creates a fresh directory under the system temporary directory and removes it with its contents
// on destruction. mkdtemp fills in the XXXXXX characters in place, and path() stays empty when
// creation fails.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string name = (std::filesystem::temp_directory_path() / "hw-devcloud-XXXXXX").string();
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // Removal errors go into an error code, so the destructor cannot throw.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The demo's workshop outlives the process, however it ends: the pairing, the binding and what
// the station reported are there on the next start, under the same pairing code.
TEST(Executable, StateFileKeepsTheDemoWorkshopAcrossRuns) {
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string stateFile = (folder.path() / "cloud.json").string();
    // Both runs use the same arguments, so the second run restores from the file the first one
    // wrote.
    const std::vector<std::string> arguments = {"--port", "0", "--demo", "--state", stateFile};

    std::string code, token, machineId, sewnId;
    {
        Process server(arguments);
        const int port = portOf(server.line());
        ASSERT_GT(port, 0);
        code = pairingCodeOf(server.line());
        ASSERT_FALSE(code.empty());
        httplib::Client client("127.0.0.1", port);
        auto paired = client.Post("/api/bridge/pair",
                                  json{{"code", code}, {"type", "desktop"}, {"name", "pc"}}.dump(),
                                  "application/json");
        ASSERT_TRUE(paired);
        token = json::parse(paired->body)["deviceToken"];
        const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
        machineId =
            json::parse(client.Get("/api/bridge/machines", bearer)->body)["machines"][1]["id"];
        client.Post("/api/bridge/bind", bearer, json{{"machineId", machineId}}.dump(),
                    "application/json");
        sewnId = json::parse(client.Get("/api/bridge/queue", bearer)->body)["items"][0]["id"];
        client.Post("/api/bridge/items/" + sewnId + "/events", bearer,
                    json{{"type", "sewn"}}.dump(), "application/json");
        // Only the owner may read or write the state file, because it stores device tokens.
        EXPECT_EQ(std::filesystem::status(stateFile).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "the file holds device tokens";
        // No orderly stop: what was answered is already kept.
        server.stop(SIGKILL);
    }

    Process server(arguments);
    const int port = portOf(server.line());
    ASSERT_GT(port, 0);
    // The restored workshop keeps its pairing code.
    EXPECT_EQ(pairingCodeOf(server.line()), code);
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    auto queue = client.Get("/api/bridge/queue", bearer);
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->status, 200) << "the device token of the first run still pairs";
    const json answer = json::parse(queue->body);
    EXPECT_EQ(answer["boundMachineId"], machineId);
    ASSERT_FALSE(answer["items"].empty());
    for (const auto& item : answer["items"]) {
        // The item reported as sewn must not return to the queue after a restart.
        EXPECT_NE(item["id"], sewnId) << "the sewn order came back";
        const auto design = client.Get(
            "/api/bridge/items/" + item["id"].get<std::string>() + "/file", bearer);
        EXPECT_EQ(design->body.rfind("LA:", 0), 0u) << "designs are kept whole";
    }
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(Executable, AStateFileThatCannotBeReadEndsWithItsNameAndIsLeftAlone) {
    TemporaryFolder folder;
    const std::string stateFile = (folder.path() / "cloud.json").string();
    // The file is valid JSON, but accounts holds a number, so it cannot be restored.
    std::ofstream(stateFile) << "{\"cloud\": {\"format\": 1, \"accounts\": 7}}";

    Process server({"--port", "0", "--demo", "--state", stateFile});
    // The message must start with the file's name, and the server exits with 1.
    EXPECT_EQ(server.errorLine().rfind("hw-devcloud: cannot restore the state file " + stateFile, 0),
              0u);
    EXPECT_EQ(server.waitForExit(), 1);
    std::ifstream kept(stateFile);
    // The server must leave the unreadable file byte for byte as it was, not overwrite it with a
    // fresh demo state.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
              "{\"cloud\": {\"format\": 1, \"accounts\": 7}}");
}

}  // namespace
}  // namespace devcloud::testing
