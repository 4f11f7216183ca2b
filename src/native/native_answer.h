#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hw::native {

// The one answer to a native command: a JSON value on success, or one failure text that the
// page sees as the rejection of its call.
struct NativeAnswer {
    bool ok = true;
    nlohmann::json value;  // the result when ok
    std::string failure;   // the failure text when not ok

    static NativeAnswer success(nlohmann::json result);
    static NativeAnswer failed(std::string text);

    // The answer as the channel carries it: the result's JSON text, or the failure text as a
    // JSON string. Bytes that are not UTF-8 (a system message in a legacy code page) become
    // U+FFFD instead of failing the answer.
    std::string channel_json() const;
};

// Called exactly once per command with its answer.
using NativeReply = std::function<void(NativeAnswer)>;

// The host's answer to a command name nobody handles; the name appears as sent.
std::string command_not_found_text(std::string_view name);

}  // namespace hw::native
