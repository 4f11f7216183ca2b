#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "qt_test_support.h"
#include "services/http/http_service.h"
#include "test_server.h"

namespace hw::test {

// The HTTP client as the page drives it: fetch, fetch_send, fetch_read_body, against test
// servers on loopback, with a scope made of the servers the test admits.
class HttpServiceTest : public ::testing::Test {
  protected:
    static std::shared_ptr<const UrlScope> scopeFor(
        std::initializer_list<const TestServer*> servers) {
        std::vector<UrlPattern> allow;
        for (const auto* server : servers)
            allow.push_back(*UrlPattern::parse(server->url("/*").toStdString()));
        return std::make_shared<const UrlScope>(std::move(allow), std::vector<UrlPattern>{});
    }

    static std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

    CallResult call(const char* operation, nlohmann::json args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Answer answer;
        const std::string command = std::string("plugin:http|") + operation;
        EXPECT_TRUE(http_->call(operation, args, CallContext{command, scope_}, answer.settle()));
        return answer.wait(timeout);
    }

    // fetch then fetch_send: the answer to the send.
    CallResult send(nlohmann::json request) {
        const auto started = call("fetch", std::move(request));
        if (!started.ok) return started;
        rid_ = started.value.get<std::int64_t>();
        return call("fetch_send", {{"rid", rid_}});
    }

    CallResult readBody(const CallResult& response) {
        return call("fetch_read_body", {{"rid", response.value.at("bodyRid")}});
    }

    QByteArray body(const CallResult& response) {
        const auto read = readBody(response);
        EXPECT_TRUE(read.ok) << read.json();
        EXPECT_TRUE(read.bytes.has_value()) << "the body comes as bytes beside the answer";
        if (!read.bytes) return {};
        return QByteArray(reinterpret_cast<const char*>(read.bytes->data()),
                          static_cast<qsizetype>(read.bytes->size()));
    }

    // Limits as the program has them, but the idle time and an unread body's life scaled down.
    static HttpService::Limits testLimits() {
        HttpService::Limits limits;
        limits.progress.idle = std::chrono::milliseconds(300);
        limits.unreadBodyLifetime = std::chrono::seconds(2);
        return limits;
    }

    std::shared_ptr<http::Session> session_ =
        std::make_shared<http::Session>(trustingTestServers());
    std::unique_ptr<HttpService> http_ = std::make_unique<HttpService>(testLimits(), session_);
    std::shared_ptr<const UrlScope> scope_;
    std::int64_t rid_ = 0;
};

}  // namespace hw::test
