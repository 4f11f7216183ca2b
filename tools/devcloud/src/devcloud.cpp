#include "devcloud.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "body_delivery.hpp"
#include "bridge_api.hpp"
#include "connection_threads.hpp"
#include "control_api.hpp"
#include "state_file.hpp"
#include "update_api.hpp"

namespace devcloud {
namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024 * 1024;

bool carriesBody(const httplib::Request& request) {
    return request.has_header("Content-Length") ||
           request.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

bool isControlPath(const std::string& path) {
    return path == "/_control" || path.rfind("/_control/", 0) == 0;
}

bool mayChange(const httplib::Request& request) {
    return request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
}

json savedSeed(const DemoSeed& seed) {
    json saved = demoSeedJson(seed);
    saved["ordersAdded"] = seed.ordersAdded;
    return saved;
}

DemoSeed seedFrom(const json& saved) {
    return DemoSeed{saved.at("accountId"), saved.at("code"), saved.at("machineIds"),
                    saved.at("ordersAdded")};
}

}  // namespace

// httplib closes a bound socket only when it stops listening; one that never listened
// would stay open and keep its port.
class LoopbackServer : public httplib::Server {
  public:
    void closeUnusedSocket() {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) ::close(sock);
    }
};

DevCloud::DevCloud(Options options) : options_(options) {
    addBridgeRoutes(publicRoutes_, backend_.state);
    addUpdateRoutes(publicRoutes_, backend_.state);
    addControlRoutes(controlRoutes_, backend_);
}

DevCloud::~DevCloud() { stop(); }

void DevCloud::configure(httplib::Server& server) {
    server.new_task_queue = [] { return new ConnectionThreads(); };
    // httplib's default also sets SO_REUSEPORT, which would let a second server share the
    // port silently; a taken port must fail instead.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_payload_max_length(kMaxRequestBytes);
    // Headers and body leave in two writes; without TCP_NODELAY the second waits for the
    // client's delayed acknowledgement, about 40 ms on every reused connection.
    server.set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // Requests that may carry a body read it here rather than in httplib, which would wait
    // for the connection to close when a request has neither a length nor chunks (HTTP/1.1
    // says such a request has no body).
    const auto reading = [this](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) {
        if (request.is_multipart_form_data()) {
            deliver(errorReply(415, "multipart bodies are not accepted"), response, nullptr);
            return;
        }
        httplib::Request withBody = request;
        if (carriesBody(request)) {
            reader([&withBody](const char* data, size_t length) {
                withBody.body.append(data, length);
                return true;
            });
        }
        handle(withBody, response);
    };
    server.Get(".*", handler);
    server.Options(".*", handler);
    server.Post(".*", reading);
    server.Put(".*", reading);
    server.Patch(".*", reading);
    server.Delete(".*", reading);
}

std::optional<std::string> DevCloud::loadState() {
    if (options_.stateFile.empty()) return std::nullopt;
    try {
        const auto document = StateFile(options_.stateFile).load();
        if (!document) return std::nullopt;
        std::lock_guard lock(backend_.mutex);
        backend_.state.restore(document->at("cloud"));
        if (document->contains("demo")) demo_ = seedFrom(document->at("demo"));
    } catch (const std::exception& error) {
        return "cannot restore the state file " + options_.stateFile.string() + ": " +
               error.what();
    }
    return std::nullopt;
}

void DevCloud::saveState() {
    if (options_.stateFile.empty()) return;
    json document = {{"cloud", backend_.state.saved()}};
    if (demo_) document["demo"] = savedSeed(*demo_);
    if (const auto error = StateFile(options_.stateFile).store(document)) {
        std::cerr << "hw-devcloud: " << *error << std::endl;
    }
}

std::optional<std::string> DevCloud::start() {
    if (started_) return std::nullopt;
    if (auto error = loadState()) return error;
    // An ephemeral port is taken again when its IPv6 twin is in use elsewhere, so that both
    // loopback addresses serve the same port whenever the system has IPv6 at all.
    const int attempts = options_.port == 0 ? 8 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ipv4_ = std::make_unique<LoopbackServer>();
        configure(*ipv4_);
        if (options_.port == 0) {
            port_ = ipv4_->bind_to_any_port("127.0.0.1");
            if (port_ <= 0) return "cannot listen on 127.0.0.1";
        } else {
            if (!ipv4_->bind_to_port("127.0.0.1", options_.port)) {
                return "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
            }
            port_ = options_.port;
        }
        // Qt may try ::1 first for "localhost"; serve it too when the system has IPv6.
        ipv6_ = std::make_unique<LoopbackServer>();
        configure(*ipv6_);
        ipv6Bound_ = ipv6_->bind_to_port("::1", port_);
        if (ipv6Bound_ || attempt + 1 == attempts) break;
        ipv4_->closeUnusedSocket();
    }
    backend_.stopping = false;
    ipv4Thread_ = std::thread([this] { ipv4_->listen_after_bind(); });
    if (ipv6Bound_) ipv6Thread_ = std::thread([this] { ipv6_->listen_after_bind(); });
    // httplib's stop() does nothing until its accept loop runs; a stop right after start
    // would otherwise leave that loop waiting for good.
    while (!ipv4_->is_running() || (ipv6Bound_ && !ipv6_->is_running())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    started_ = true;
    return std::nullopt;
}

void DevCloud::stop() {
    if (!started_) return;
    {
        std::lock_guard lock(backend_.mutex);
        backend_.stopping = true;
    }
    backend_.changed.notify_all();
    if (demoThread_.joinable()) demoThread_.join();
    ipv4_->stop();
    if (ipv6Bound_) ipv6_->stop();
    if (ipv4Thread_.joinable()) ipv4Thread_.join();
    if (ipv6Thread_.joinable()) ipv6Thread_.join();
    started_ = false;
}

DemoSeed DevCloud::startDemo(std::chrono::milliseconds interval) {
    DemoSeed seed;
    {
        std::lock_guard lock(backend_.mutex);
        if (!demo_) {
            demo_ = seedDemo(backend_.state);
            saveState();
        }
        seed = *demo_;
    }
    demoThread_ = std::thread([this, interval] {
        std::unique_lock lock(backend_.mutex);
        while (!backend_.changed.wait_for(lock, interval, [this] { return backend_.stopping; })) {
            try {
                addDemoOrder(backend_.state, *demo_);
                saveState();
            } catch (const HttpError&) {
                // The demo account was reset away through the control interface; nothing to add to.
            }
        }
    });
    return seed;
}

bool DevCloud::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(backend_.mutex);
    return !backend_.changed.wait_for(lock, duration, [this] { return backend_.stopping; });
}

void DevCloud::handle(const httplib::Request& request, httplib::Response& response) {
    Reply reply;
    try {
        reply = answer(request);
    } catch (const HttpError& error) {
        reply = errorReply(error.status(), error.what());
    } catch (const std::exception& error) {
        reply = errorReply(500, error.what());
    }
    if (mayChange(request)) {
        std::lock_guard lock(backend_.mutex);
        saveState();
    }
    deliver(std::move(reply), response,
            [this](std::chrono::milliseconds duration) { return pause(duration); });
}

Reply DevCloud::answer(const httplib::Request& request) {
    std::unique_lock lock(backend_.mutex);
    if (isControlPath(request.path)) {
        auto reply = controlRoutes_.dispatch(request);
        return reply ? std::move(*reply) : errorReply(404, "no such control route");
    }

    const uint64_t seq = backend_.requests.record(request);
    const auto fault = backend_.faults.take(request.method, request.path);
    if (fault) {
        backend_.requests.markFault(seq, fault->id);
        if (fault->action == FaultAction::Delay) {
            backend_.changed.wait_for(lock, std::chrono::milliseconds(fault->ms),
                                      [this] { return backend_.stopping; });
        } else if (fault->action == FaultAction::Hang) {
            backend_.changed.wait(
                lock, [&] { return backend_.stopping || !backend_.faults.isHeld(fault->id); });
        }
        if (backend_.stopping) return errorReply(503, "shutting down");
        if (auto replacement = replacementReply(*fault)) return std::move(*replacement);
    }

    Reply reply;
    try {
        auto routed = publicRoutes_.dispatch(request);
        reply = routed ? std::move(*routed) : errorReply(404, "not found");
    } catch (const HttpError& error) {
        reply = errorReply(error.status(), error.what());
    }
    if (fault) reshapeDelivery(*fault, reply);
    return reply;
}

}  // namespace devcloud
