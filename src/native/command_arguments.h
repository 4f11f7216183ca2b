#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "native/attached_bytes.h"

namespace hw::native {

// A decoded argument, or the host's invalid-arguments text that refuses the command.
template <typename T>
class Decoded {
  public:
    Decoded(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    static Decoded refused(std::string text) { return Decoded(Refusal{std::move(text)}); }

    bool ok() const { return std::holds_alternative<T>(state_); }
    T& value() { return std::get<T>(state_); }
    const std::string& refusal() const { return std::get<Refusal>(state_).text; }

  private:
    struct Refusal {
        std::string text;
    };
    explicit Decoded(Refusal refusal) : state_(std::move(refusal)) {}
    std::variant<T, Refusal> state_;
};

// The named arguments of one command, read from the JSON text the page sent.
//
// Text that is not a JSON object has no members, so every argument a command needs is absent.
// A member given twice counts with its last value. Byte arrays written plainly are decoded
// without building a JSON value per element.
class CommandArguments {
  public:
    static CommandArguments parse(std::string_view json_text);
    // As above, with an attached bytes argument taking the place of any member of its name;
    // its bytes are moved out.
    static CommandArguments parse(std::string_view json_text, AttachedBytes* attached);

    // A JSON string, exactly as sent.
    Decoded<std::string> text(std::string_view command, std::string_view key) const;
    // A JSON string; null or an absent key mean none.
    Decoded<std::optional<std::string>> optional_text(std::string_view command,
                                                      std::string_view key) const;
    // A JSON array of integers 0-255. Moves the bytes out: read each bytes argument once.
    Decoded<std::vector<std::uint8_t>> bytes(std::string_view command, std::string_view key);

  private:
    static CommandArguments parse_text(std::string_view json_text);

    struct Member {
        bool plain_bytes = false;         // decoded by the fast path into `bytes`
        std::vector<std::uint8_t> bytes;  // when plain_bytes
        nlohmann::json value;             // otherwise
    };
    const Member* find(std::string_view key) const;

    std::map<std::string, Member, std::less<>> members_;
};

// What the JSON reader says about a value of the wrong kind: "invalid type: <found>, expected
// <expected>", e.g. `invalid type: string "7", expected u8`.
std::string invalid_type_text(const nlohmann::json& found, std::string_view expected);

}  // namespace hw::native
