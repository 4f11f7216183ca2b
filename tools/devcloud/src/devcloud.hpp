#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "backend.hpp"
#include "demo.hpp"
#include "router.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devcloud {

class LoopbackServer;

struct Options {
    explicit Options(int port_ = 3030, std::filesystem::path stateFile_ = {})
        : port(port_), stateFile(std::move(stateFile_)) {}

    int port;  // 0: an ephemeral port
    // Where the workshop records are kept between runs; empty: in memory only.
    std::filesystem::path stateFile;
};

// The replacement cloud service: the bridge API, the update endpoint and the control
// interface, on 127.0.0.1 and, when the system has it, on ::1 at the same port. Never on
// any other address.
class DevCloud {
  public:
    explicit DevCloud(Options options);
    ~DevCloud();
    DevCloud(const DevCloud&) = delete;
    DevCloud& operator=(const DevCloud&) = delete;

    // Binds and starts serving; the error text when the port cannot be had.
    std::optional<std::string> start();
    void stop();

    int port() const { return port_; }
    bool servesIpv6() const { return ipv6Bound_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Seeds the demo account, unless the state file kept the one of an earlier run, and then
    // adds an order every `interval` until stopped.
    DemoSeed startDemo(std::chrono::milliseconds interval);

  private:
    void handle(const httplib::Request& request, httplib::Response& response);
    Reply answer(const httplib::Request& request);
    bool pause(std::chrono::milliseconds duration);
    void configure(httplib::Server& server);
    std::optional<std::string> loadState();
    // Writes the records to the state file, if there is one; called with the mutex held.
    void saveState();

    Options options_;
    Backend backend_;
    Router publicRoutes_;
    Router controlRoutes_;
    std::unique_ptr<LoopbackServer> ipv4_;
    std::unique_ptr<LoopbackServer> ipv6_;
    std::thread ipv4Thread_;
    std::thread ipv6Thread_;
    std::thread demoThread_;
    int port_ = 0;
    bool ipv6Bound_ = false;
    bool started_ = false;
    std::optional<DemoSeed> demo_;  // guarded by backend_.mutex
};

}  // namespace devcloud
