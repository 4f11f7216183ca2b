/*
 * Builds JSON replies and reads typed members from request objects. Each reader treats a missing
 * key and a JSON null alike. A member of the wrong kind raises HttpError 400 naming the key, which
 * the route turns into an error reply.
 */
#include "http_json.hpp"

namespace devcloud {

std::string jsonText(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply jsonReply(const json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    reply.body = jsonText(value);
    return reply;
}

Reply errorReply(int status, const std::string& message) {
    return jsonReply(json{{"error", message}}, status);
}

// The status is left at Reply's default of 200.
Reply bytesReply(std::string bytes, std::string contentType) {
    Reply reply;
    reply.contentType = std::move(contentType);
    reply.body = std::move(bytes);
    return reply;
}

json parseObject(const std::string& body) {
    // With exceptions off, bad JSON yields a discarded value instead of throwing. Arrays and
    // scalars are refused too, so callers can always look up keys.
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw HttpError(400, "body must be a JSON object");
    return value;
}

// A null counts as missing. A non-string fails inside optionalText with the "must be a text"
// message.
std::string requiredText(const json& object, const char* key) {
    auto text = optionalText(object, key);
    if (!text) throw HttpError(400, std::string("missing text member ") + key);
    return *text;
}

std::optional<std::string> optionalText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw HttpError(400, std::string("member ") + key + " must be a text");
    return it->get<std::string>();
}

std::optional<long long> optionalInteger(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer())
        throw HttpError(400, std::string("member ") + key + " must be an integer");
    return it->get<long long>();
}

bool optionalFlag(const json& object, const char* key, bool fallback) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return fallback;
    if (!it->is_boolean())
        throw HttpError(400, std::string("member ") + key + " must be true or false");
    return it->get<bool>();
}

}  // namespace devcloud
