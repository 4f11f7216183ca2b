#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devcloud.hpp"

namespace devcloud::testing {

using nlohmann::json;

// Sends `request` as written on a fresh loopback connection and returns every byte that
// comes back until the server closes it.
std::string rawExchange(int port, const std::string& request);

struct SeededDevice {
    std::string accountId;
    std::string token;
    std::string deviceId;
    std::vector<std::string> machineIds;  // a PES and a DST machine
};

// A server on an ephemeral loopback port, one per test.
class DevCloudTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    json control(const std::string& method, const std::string& path,
                 const json& body = json::object());
    httplib::Result get(const std::string& path, const std::string& token);
    httplib::Result post(const std::string& path, const std::string& token,
                         const std::string& body);
    // An account with two machines and a device token; the device is bound to the first machine
    // unless told otherwise.
    SeededDevice seedDevice(bool bind = true);
    std::string addItem(const std::string& machineId, const std::string& filename,
                        const std::string& bytes);

    DevCloud cloud{Options{0}};
    std::unique_ptr<httplib::Client> client;
};

}  // namespace devcloud::testing
