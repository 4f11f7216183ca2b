// hw-devcloud: the replacement cloud service for tests, benchmarks and the demo.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "devcloud.hpp"

namespace {

constexpr const char* kUsage =
    "usage: hw-devcloud [--port N] [--demo] [--state FILE]\n"
    "  --port N      port on 127.0.0.1 and ::1 (default 3030; 0 picks a free one)\n"
    "  --demo        seed a demo workshop and add an order every minute\n"
    "  --state FILE  keep the workshop records in FILE between runs (the demo workshop too)\n";

struct Arguments {
    int port = 3030;
    bool demo = false;
    std::string stateFile;
};

// Accepts 0 through 65535. stoi throws on non-numbers and on values outside int range, and both
// become false. The used-length check rejects trailing text such as "80x".
bool parsePort(const std::string& text, int& port) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > 65535) return false;
        port = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Returns false for an unknown argument, for "--port" as the last argument, and for "--state"
// without a non-empty value, and main then prints the usage. A repeated flag overrides the earlier
// one.
bool parseArguments(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--demo") {
            arguments.demo = true;
        } else if (argument == "--state" && i + 1 < argc && argv[i + 1][0] != '\0') {
            arguments.stateFile = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            if (!parsePort(argv[++i], arguments.port)) return false;
        } else if (argument.rfind("--port=", 0) == 0) {
            if (!parsePort(argument.substr(7), arguments.port)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::cerr << kUsage;
        return 2;
    }

    // Block the stop signals before any thread starts so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    devcloud::DevCloud cloud(devcloud::Options{arguments.port, arguments.stateFile});
    // start reports failure as error text, for example when the port is taken, and the process
    // exits with status 1.
    if (const auto error = cloud.start()) {
        std::cerr << "hw-devcloud: " << *error << "\n";
        return 1;
    }
    // std::endl flushes, so a script reading stdout sees the actual URL at once; this matters with
    // port 0.
    std::cout << "devcloud listening on " << cloud.url() << std::endl;
    if (arguments.demo) {
        // Seeds the demo with one order a minute. The pairing code it returns is printed for a
        // person or script to enter.
        const auto seed = cloud.startDemo(std::chrono::minutes(1));
        std::cout << "demo pairing code: " << seed.code << std::endl;
    }

    int received = 0;
    // Waits until one of the three blocked signals arrives, then stops the server and exits with
    // 0.
    sigwait(&stopSignals, &received);
    cloud.stop();
    return 0;
}
