#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hw {

// The answer to one command of the page: a JSON value, or one failure text.
struct CallResult {
    bool ok = true;
    nlohmann::json value;  // the result, or the failure text as a JSON string
    // A result that is bytes travels beside the answer, not as text inside it; `value` is
    // then null.
    std::optional<std::vector<std::uint8_t>> bytes;

    static CallResult success(nlohmann::json result = nullptr) {
        return {true, std::move(result), {}};
    }
    static CallResult failure(std::string text) {
        return {false, nlohmann::json(std::move(text)), {}};
    }
    static CallResult ofBytes(std::vector<std::uint8_t> data) {
        return {true, nullptr, std::move(data)};
    }

    // The text the page's promise settles with: the result as JSON, or the failure text as a
    // JSON string. Never throws: bytes that are not UTF-8 become U+FFFD.
    std::string json() const {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
};

// Called exactly once with the answer of a command.
using Settle = std::function<void(CallResult)>;

}  // namespace hw
