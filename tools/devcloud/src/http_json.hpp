#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace devcloud {

using nlohmann::json;

// A refusal that a route hands back as {"error": message} with the given status.
class HttpError : public std::runtime_error {
  public:
    HttpError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// How a reply's bytes go out: whole with a Content-Length (the default), without a length
// (chunked), in slow pieces, or cut off after some bytes while promising more.
struct Delivery {
    bool omitLength = false;
    size_t chunkBytes = 0;  // 0: all at once
    int intervalMs = 0;     // pause before each piece after the first
    std::optional<size_t> cutAfter;
};

struct Reply {
    int status = 200;
    std::string contentType;
    std::string body;
    // In place of `body`: bytes the state keeps (an update package), sent without a copy.
    std::shared_ptr<const std::string> sharedBody;
    std::vector<std::pair<std::string, std::string>> headers;
    Delivery delivery;

    size_t bodySize() const { return sharedBody ? sharedBody->size() : body.size(); }
};

// JSON text that never throws: invalid UTF-8 from outside input becomes U+FFFD.
std::string jsonText(const json& value);
Reply jsonReply(const json& value, int status = 200);
Reply errorReply(int status, const std::string& message);
Reply bytesReply(std::string bytes, std::string contentType);

// The request body as a JSON object; HttpError 400 otherwise.
json parseObject(const std::string& body);
// Member readers for validated input; HttpError 400 naming the member when it has the wrong kind.
std::string requiredText(const json& object, const char* key);
std::optional<std::string> optionalText(const json& object, const char* key);
std::optional<long long> optionalInteger(const json& object, const char* key);
bool optionalFlag(const json& object, const char* key, bool fallback);

}  // namespace devcloud
