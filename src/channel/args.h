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
// A whole number: a JSON integer, or a floating-point number without a fraction, within the
// range of a 64-bit integer.
std::int64_t integerArg(const nlohmann::json& args, std::string_view key, std::string_view command);

// A JSON number as a whole number of [min, max], a fraction dropped; none for anything else,
// infinite and out-of-range values included (converting those would be undefined).
std::optional<std::int64_t> wholeNumberIn(const nlohmann::json& value, std::int64_t min,
                                          std::int64_t max);

// The invalid-arguments text for a value that is of the right kind but not admitted.
std::string invalidValueText(std::string_view key, std::string_view command,
                             const nlohmann::json& found, std::string_view expected);

}  // namespace hw
