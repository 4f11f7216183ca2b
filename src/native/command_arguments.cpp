/*
 * Reads a command's argument object with a small scanner that walks the top-level members itself.
 * Each member value is parsed on its own by nlohmann::json, except plain byte arrays, which
 * scan_byte_array decodes straight into a vector. Any structural error in the object gives an
 * argument set with no members, so commands then report missing keys. The accessors check each
 * member's kind and build refusals shaped as "invalid args `key` for command `name`: why".
 */
#include "native/command_arguments.h"

#include <charconv>

#include "native/json_byte_array.h"

namespace hw::native {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* skip_space(const char* p, const char* end) {
    while (p != end && is_json_space(*p)) ++p;
    return p;
}

// The end of the string starting at the '"' at p, or nullptr when the text ends first.
const char* skip_string(const char* p, const char* end) {
    // The character after each backslash is skipped, so an escaped quote does not end the string;
    // the JSON parser checks the escapes later.
    for (++p; p != end; ++p) {
        if (*p == '\\') {
            if (++p == end) return nullptr;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

// The end of the value starting at p, found by its structure alone (strings and nesting);
// nullptr when the text ends first. Whether the value is valid JSON is checked afterwards.
const char* skip_value(const char* p, const char* end) {
    // Callers ensure p != end before calling.
    if (*p == '"') return skip_string(p, end);
    if (*p == '[' || *p == '{') {
        // One depth counts brackets and braces together without pairing them. For example
        // "[1,{2]}" ends at its '}' and is then refused by the parser. Strings are skipped whole,
        // so "[\"]\"]" ends at the last ']'.
        std::size_t depth = 0;
        while (p != end) {
            const char c = *p;
            if (c == '"') {
                p = skip_string(p, end);
                if (p == nullptr) return nullptr;
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && --depth == 0) return p + 1;
            ++p;
        }
        return nullptr;
    }
    while (p != end && !is_json_space(*p) && *p != ',' && *p != ']' && *p != '}') ++p;
    return p;
}

// Built in place and only ever moved: copying a JSON value recurses once per nesting level,
// and a page may send arrays nested a million deep.
std::optional<nlohmann::json> parse_value(const char* begin, const char* end) {
    // With exceptions off, bad text gives a discarded value instead of a throw, and that becomes
    // none.
    std::optional<nlohmann::json> value(std::in_place,
                                        nlohmann::json::parse(begin, end, nullptr, false));
    if (value->is_discarded()) return std::nullopt;
    return value;
}

// to_chars gives the shortest text that reads back as the same number. ".0" is added unless the
// text has a '.', an exponent or an 'n' (inf, nan): 3.0 prints "3" and becomes "3.0", while 1e20
// stays "1e+20".
std::string float_text(double number) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// Strings are dumped quoted, with invalid UTF-8 replaced instead of throwing.
std::string found_text(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Type::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case Type::string:
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Type::array:
        case Type::binary:
            return "sequence";
        case Type::object:
            return "map";
        case Type::discarded:
            break;
    }
    return "unknown";
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view why) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(why);
    return text;
}

// The key appears twice, e.g. "invalid args `data` for command `print`: command print missing
// required key data".
std::string missing_key(std::string_view command, std::string_view key) {
    std::string why = "command ";
    why.append(command).append(" missing required key ").append(key);
    return invalid_args(command, key, why);
}

constexpr std::string_view kSequenceForText = "invalid type: sequence, expected a string";

// The byte an element stands for, or the reader's description of why it is none.
std::variant<std::uint8_t, std::string> byte_of(const nlohmann::json& element) {
    // Non-negative JSON integers are stored as unsigned, so 300 gives "invalid value: integer
    // `300`, expected u8".
    if (element.is_number_unsigned()) {
        const auto number = element.get<std::uint64_t>();
        if (number <= 255) return static_cast<std::uint8_t>(number);
        return "invalid value: integer `" + std::to_string(number) + "`, expected u8";
    }
    if (element.is_number_integer()) {
        const auto number = element.get<std::int64_t>();
        // Negative integers are refused here with the same u8 text.
        if (number >= 0 && number <= 255) return static_cast<std::uint8_t>(number);  // "-0"
        return "invalid value: integer `" + std::to_string(number) + "`, expected u8";
    }
    return invalid_type_text(element, "u8");
}

}  // namespace

std::string invalid_type_text(const nlohmann::json& found, std::string_view expected) {
    std::string text = "invalid type: " + found_text(found) + ", expected ";
    text.append(expected);
    return text;
}

CommandArguments CommandArguments::parse(std::string_view json_text) {
    return parse_text(json_text);
}

// insert_or_assign replaces any member of the same name that came from the text.
CommandArguments CommandArguments::parse(std::string_view json_text, AttachedBytes* attached) {
    CommandArguments parsed = parse_text(json_text);
    if (attached != nullptr) {
        Member member;
        member.plain_bytes = true;
        member.bytes = std::move(attached->bytes);
        parsed.members_.insert_or_assign(attached->key, std::move(member));
    }
    return parsed;
}

CommandArguments CommandArguments::parse_text(std::string_view json_text) {
    const char* p = json_text.data();
    const char* const end = p + json_text.size();
    CommandArguments parsed;

    p = skip_space(p, end);
    // Text that is not an object yields an empty argument set.
    if (p == end || *p != '{') return {};
    p = skip_space(p + 1, end);
    if (p != end && *p == '}') {
        // "{}" may be followed only by whitespace; any other trailing text empties the result.
        if (skip_space(p + 1, end) != end) return {};
        return parsed;
    }
    for (;;) {
        if (p == end || *p != '"') return {};
        const char* key_end = skip_string(p, end);
        if (key_end == nullptr) return {};
        const auto key = parse_value(p, key_end);
        if (!key) return {};
        p = skip_space(key_end, end);
        if (p == end || *p != ':') return {};
        p = skip_space(p + 1, end);
        if (p == end) return {};

        Member member;
        const char* value_end = nullptr;
        // Arrays first try the byte fast path. When scan_byte_array returns nullptr, the whole
        // array is scanned and parsed as a generic value.
        if (*p == '[') {
            value_end = scan_byte_array(p, end, member.bytes);
            member.plain_bytes = value_end != nullptr;
        }
        if (value_end == nullptr) {
            value_end = skip_value(p, end);
            if (value_end == nullptr) return {};
            auto value = parse_value(p, value_end);
            if (!value) return {};
            member.value = std::move(*value);
        }
        // A later duplicate key replaces the earlier member.
        parsed.members_.insert_or_assign(key->get<std::string>(), std::move(member));

        p = skip_space(value_end, end);
        if (p == end) return {};
        if (*p == '}') break;
        if (*p != ',') return {};
        p = skip_space(p + 1, end);
    }
    // p is at the closing '}' here; anything but whitespace after it empties the result.
    if (skip_space(p + 1, end) != end) return {};
    return parsed;  // moved, never copied: see parse_value
}

const CommandArguments::Member* CommandArguments::find(std::string_view key) const {
    const auto it = members_.find(key);
    return it == members_.end() ? nullptr : &it->second;
}

Decoded<std::string> CommandArguments::text(std::string_view command, std::string_view key) const {
    const Member* member = find(key);
    if (member == nullptr) return Decoded<std::string>::refused(missing_key(command, key));
    // Fast-path bytes count as a sequence, so asking for text gets the fixed sequence refusal.
    if (member->plain_bytes) {
        return Decoded<std::string>::refused(invalid_args(command, key, kSequenceForText));
    }
    if (!member->value.is_string()) {
        return Decoded<std::string>::refused(
            invalid_args(command, key, invalid_type_text(member->value, "a string")));
    }
    return member->value.get<std::string>();
}

Decoded<std::optional<std::string>> CommandArguments::optional_text(std::string_view command,
                                                                    std::string_view key) const {
    using Result = Decoded<std::optional<std::string>>;
    const Member* member = find(key);
    if (member == nullptr) return Result(std::nullopt);
    if (member->plain_bytes) return Result::refused(invalid_args(command, key, kSequenceForText));
    // Null counts the same as an absent key.
    if (member->value.is_null()) return Result(std::nullopt);
    if (!member->value.is_string()) {
        return Result::refused(
            invalid_args(command, key, invalid_type_text(member->value, "a string")));
    }
    return Result(member->value.get<std::string>());
}

Decoded<std::vector<std::uint8_t>> CommandArguments::bytes(std::string_view command,
                                                           std::string_view key) {
    using Result = Decoded<std::vector<std::uint8_t>>;
    const auto it = members_.find(key);
    if (it == members_.end()) return Result::refused(missing_key(command, key));
    Member& member = it->second;
    // Fast-path bytes are handed over by move without any per-element check.
    if (member.plain_bytes) return Result(std::move(member.bytes));
    if (!member.value.is_array()) {
        return Result::refused(
            invalid_args(command, key, invalid_type_text(member.value, "a sequence")));
    }
    std::vector<std::uint8_t> out;
    // The first element that is not a byte refuses the whole argument, with that element's reason.
    out.reserve(member.value.size());
    for (const auto& element : member.value) {
        auto byte = byte_of(element);
        if (auto* why = std::get_if<std::string>(&byte)) {
            return Result::refused(invalid_args(command, key, *why));
        }
        out.push_back(std::get<std::uint8_t>(byte));
    }
    return Result(std::move(out));
}

}  // namespace hw::native
