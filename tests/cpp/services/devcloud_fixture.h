#pragma once

#include <httplib.h>

#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devcloud.hpp"

namespace hw::test {

// The replacement cloud in this process on an ephemeral loopback port, with its control
// interface at hand.
class CloudFixture {
  public:
    CloudFixture();
    ~CloudFixture();

    int port() const { return cloud_.port(); }
    QUrl url(const std::string& path) const;

    // A control request (path without "/_control"); fails the test on a non-2xx answer.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object());
    // Publishes a linux/x86_64 release of `package`; `extra` adds or overrides members.
    // Answers the package's address.
    QUrl publish(const std::string& version, const std::string& package,
                 const nlohmann::json& extra = nlohmann::json::object());
    void fault(const nlohmann::json& fault) { control("POST", "/faults", fault); }
    // The paths of the requests the cloud received, in order (control requests aside).
    std::vector<std::string> requestPaths();

  private:
    devcloud::DevCloud cloud_{devcloud::Options{0}};
    QTemporaryDir packages_;  // published packages go by path, not through JSON
    int published_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace hw::test
