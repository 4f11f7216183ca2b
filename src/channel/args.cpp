#include "channel/args.h"

namespace hw {
namespace {

[[noreturn]] void mismatch(const nlohmann::json& found, std::string_view key,
                           std::string_view command, std::string_view expected) {
    throw InvalidArgs("invalid args `" + std::string(key) + "` for command `" +
                      std::string(command) + "`: invalid type: " + found.type_name() +
                      ", expected " + std::string(expected));
}

}  // namespace

const nlohmann::json& requireArg(const nlohmann::json& args, std::string_view key,
                                 std::string_view command) {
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
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) mismatch(*it, key, command, "a string");
    return it->get<std::string>();
}

std::int64_t integerArg(const nlohmann::json& args, std::string_view key,
                        std::string_view command) {
    const auto& value = requireArg(args, key, command);
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        const auto i = static_cast<std::int64_t>(d);
        if (static_cast<double>(i) == d) return i;
    }
    mismatch(value, key, command, "an integer");
}

}  // namespace hw
