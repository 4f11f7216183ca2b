/*
 * Reads host-service arguments from a JSON object, throwing InvalidArgs with one text shape naming
 * the key, the command and what was expected. stringArg and integerArg go through requireArg;
 * integerArg and callers with their own ranges share wholeNumberIn.
 */
#include "channel/args.h"

#include <cmath>
#include <limits>

namespace hw {
namespace {

[[noreturn]] void mismatch(const nlohmann::json& found, std::string_view key,
                           std::string_view command, std::string_view expected) {
    // type_name gives the JSON kind, so 3.5 where an integer is wanted reads: invalid type:
    // number, expected an integer.
    throw InvalidArgs("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command) + "`: invalid type: " + found.type_name() +
                      ", expected " + std::string(expected));
}

}  // namespace

const nlohmann::json& requireArg(const nlohmann::json& args, std::string_view key,
                                 std::string_view command) {
    // Args that are not an object count as missing the key.
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    throw InvalidArgs("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command) + "`: command " + std::string(command) +
                      " missing required key " + std::string(key));
}

std::string stringArg(const nlohmann::json& args, std::string_view key, std::string_view command) {
    const auto& value = requireArg(args, key, command);
    if (!value.is_string()) mismatch(value, key, command, "a string");
    return value.get<std::string>();
}

std::optional<std::string> optionalStringArg(const nlohmann::json& args, std::string_view key,
                                             std::string_view command) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(key);
    // A missing key and an explicit null both mean absent; non-object args do too, without
    // throwing.
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) mismatch(*it, key, command, "a string");
    return it->get<std::string>();
}

std::optional<std::int64_t> wholeNumberIn(const nlohmann::json& value, std::int64_t min,
                                          std::int64_t max) {
    std::optional<std::int64_t> whole;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Unsigned values above the int64 maximum give no number.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            whole = static_cast<std::int64_t>(u);
        }
    } else if (value.is_number_integer()) {
        whole = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // 2^63 is exact as a double; every double in [-2^63, 2^63) converts.
        constexpr double kLimit = 9223372036854775808.0;
        // The fraction is dropped toward zero: 2.7 gives 2, -2.7 gives -2; NaN and infinities fail
        // isfinite.
        const double d = std::trunc(value.get<double>());
        if (std::isfinite(d) && d >= -kLimit && d < kLimit) whole = static_cast<std::int64_t>(d);
    }
    if (!whole || *whole < min || *whole > max) return std::nullopt;
    return whole;
}

std::int64_t integerArg(const nlohmann::json& args, std::string_view key,
                        std::string_view command) {
    const auto& value = requireArg(args, key, command);
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const auto whole = wholeNumberIn(value, kMin, kMax);
    // Integers pass as they are; a float must equal its truncation, so 3.0 gives 3, but 3.5
    // truncates to 3, differs, and is refused.
    if (whole && (!value.is_number_float() || static_cast<double>(*whole) == value.get<double>())) {
        return *whole;
    }
    // mismatch never returns, so no value needs to follow.
    mismatch(value, key, command, "an integer");
}

std::string invalidValueText(std::string_view key, std::string_view command,
                             const nlohmann::json& found, std::string_view expected) {
    // dump shows the value itself: 0 for key n of command c reads invalid args `n` for command
    // `c`: invalid value: 0, expected and then the expected text.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: invalid value: " + found.dump() + ", expected " + std::string(expected);
}

}  // namespace hw
