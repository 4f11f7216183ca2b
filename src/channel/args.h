#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hw {

// An argument of a host-service call that cannot be read; its text goes back to the page.
class InvalidArgs : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Argument readers: they throw InvalidArgs with the host's invalid-arguments text.
const nlohmann::json& requireArg(const nlohmann::json& args, std::string_view key,
                                 std::string_view command);
std::string stringArg(const nlohmann::json& args, std::string_view key, std::string_view command);
std::optional<std::string> optionalStringArg(const nlohmann::json& args, std::string_view key,
                                             std::string_view command);
std::int64_t integerArg(const nlohmann::json& args, std::string_view key, std::string_view command);

}  // namespace hw
