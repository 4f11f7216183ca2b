/*
 * Builds the two forms of a command's answer and turns either one into the JSON text the channel
 * carries.
 */
#include "native/native_answer.h"

namespace hw::native {

NativeAnswer NativeAnswer::success(nlohmann::json result) {
    return NativeAnswer{true, std::move(result), {}};
}

NativeAnswer NativeAnswer::failed(std::string text) {
    return NativeAnswer{false, nullptr, std::move(text)};
}

std::string NativeAnswer::channel_json() const {
    const nlohmann::json payload = ok ? value : nlohmann::json(failure);
    // The output is compact. With ensure_ascii off, UTF-8 text stays as it is, and replace turns
    // invalid bytes into U+FFFD instead of throwing.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace hw::native
