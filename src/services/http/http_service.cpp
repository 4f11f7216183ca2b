/*
 * Dispatches the page's fetch operations over a map of Request objects keyed by integer ids. fetch
 * checks the method, the address against the caller's scope, the headers and the base64 body, then
 * creates a Request and settles with its id. fetch_send waits for the head and adds bodyRid,
 * fetch_read_body waits for the body, and either cancel operation ends the request. Argument
 * errors throw InvalidArgs, which call turns into a failed settle. Requests are erased only
 * through forget, which defers the erase to a queued call because requests call back from inside
 * their own handlers.
 */
#include "services/http/http_service.h"

#include <QMetaObject>

#include "channel/args.h"
#include "services/http/http_request.h"

namespace hw {
namespace {

// The HTTP token characters: for example, "GET" and "X-Trace" pass, while an empty text or "GET "
// fails.
bool isToken(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// A line break would end the header and let the value write headers or a request of its
// own onto the wire; a NUL ends it early for many servers.
bool isFieldValue(const std::string& value) {
    // The three-character view keeps the NUL in the search set; a plain literal would end at it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Accepts null (no headers), an object of name to value, or an array of two-element arrays.
// Framing headers pass through here, and Exchange leaves them out.
http::HeaderList readHeaders(const nlohmann::json& headers, std::string_view command) {
    http::HeaderList list;
    auto add = [&](const nlohmann::json& name, const nlohmann::json& value) {
        if (!name.is_string() || !value.is_string() || !isToken(name.get<std::string>())) {
            throw InvalidArgs("invalid args `headers` for command `" + std::string(command) +
                              "`: expected a list of [name, value] texts");
        }
        const auto& text = value.get_ref<const std::string&>();
        if (!isFieldValue(text)) {
            throw InvalidArgs("invalid args `headers` for command `" + std::string(command) +
                              "`: the value of header " + name.get<std::string>() +
                              " holds CR, LF or NUL");
        }
        // Repeated names are all kept, in the order given.
        list.emplace_back(name.get<std::string>(), text);
    };
    if (headers.is_null()) return list;
    if (headers.is_object()) {
        for (const auto& [name, value] : headers.items()) add(name, value);
        return list;
    }
    // add with two nulls always throws, giving any malformed shape, such as a string or a number,
    // the same message as a bad pair.
    if (!headers.is_array()) add(nullptr, nullptr);
    for (const auto& pair : headers) {
        // A pair like ["a"] throws here, before pair[0] or pair[1] is read.
        if (!pair.is_array() || pair.size() != 2) add(nullptr, nullptr);
        add(pair[0], pair[1]);
    }
    return list;
}

}  // namespace

HttpService::HttpService(std::chrono::milliseconds idleTimeout,
                         std::chrono::milliseconds unreadBodyLifetime, std::int64_t maxBodyBytes)
    : HttpService(Limits{.progress = [idleTimeout] {
                             // The page rules as defined, with only the idle limit replaced.
                             auto rules = kPageRequestRules;
                             rules.idle = idleTimeout;
                             return rules;
                         }(),
                         .unreadBodyLifetime = unreadBodyLifetime,
                         .maxBodyBytes = maxBodyBytes}) {}

HttpService::HttpService(Limits limits, std::shared_ptr<http::Session> session)
    : limits_(limits), session_(session ? std::move(session) : http::Session::shared()) {}

HttpService::~HttpService() = default;

bool HttpService::call(std::string_view operation, const nlohmann::json& args,
                       const CallContext& context, Settle settle) {
    try {
        if (operation == "fetch") {
            fetch(args, context, settle);
        } else if (operation == "fetch_send") {
            const auto id = integerArg(args, "rid", context.command);
            Request* request = find(args, context.command);
            // A second call while the first waits is refused on its own: the first one still
            // settles, and the request stays.
            if (request->awaitingResponse()) {
                settle(CallResult::failure(kSecondSendText));
                return true;
            }
            // On success the page gets the same id back as bodyRid for reading the body; a failed
            // head also frees the request.
            request->whenResponse([this, id, settle](CallResult result) {
                if (result.ok) {
                    result.value["bodyRid"] = id;
                } else {
                    forget(id);
                }
                settle(std::move(result));
            });
        } else if (operation == "fetch_read_body") {
            const auto id = integerArg(args, "rid", context.command);
            Request* request = find(args, context.command);
            if (request->readingBody()) {
                settle(CallResult::failure(kSecondReadText));
                return true;
            }
            request->whenBody([this, id, settle](CallResult result) {
                // Forgotten after the first read whether it succeeded or failed, so each request
                // yields its body at most once.
                forget(id);
                settle(std::move(result));
            });
        } else if (operation == "fetch_cancel" || operation == "fetch_cancel_body") {
            // An unknown id is not an error: either cancel operation settles with success.
            const auto it = requests_.find(integerArg(args, "rid", context.command));
            if (it != requests_.end()) {
                it->second->cancel();
                forget(it->first);
            }
            settle(CallResult::success());
        } else {
            // false tells the caller this service has no such operation.
            return false;
        }
    } catch (const InvalidArgs& e) {
        // InvalidArgs from any argument read or from find becomes a failed settle, and the
        // operation still counts as handled.
        settle(CallResult::failure(e.what()));
    }
    return true;
}

void HttpService::fetch(const nlohmann::json& args, const CallContext& context,
                        const Settle& settle) {
    const std::string url = stringArg(args, "url", context.command);
    // The method is sent as written: Exchange compares it exactly, so "post" without a body goes
    // out as a custom request.
    const std::string method = optionalStringArg(args, "method", context.command).value_or("GET");
    if (!isToken(method)) {
        throw InvalidArgs("invalid args `method` for command `" + std::string(context.command) +
                          "`: not an HTTP method: " + method);
    }
    // Checked before anything else happens: a refused address is never contacted.
    const QUrl parsed = parseRequestUrl(url);
    // A null scope refuses every address.
    if (!context.scope || !context.scope->admits(parsed)) {
        settle(CallResult::failure(urlNotAllowedText(url)));
        return;
    }

    // The body starts empty and bufferBytes stays 0, which leaves libcurl its default.
    http::Hop outgoing{method, parsed,
                       readHeaders(args.value("headers", nlohmann::json()), context.command), {}};
    if (const auto encoded = optionalStringArg(args, "body", context.command)) {
        auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*encoded),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            throw InvalidArgs("invalid args `body` for command `" + std::string(context.command) +
                              "`: not base64");
        }
        outgoing.body = std::move(*decoded);
    }

    // Ids only increase, so a forgotten id is never handed out again.
    const std::int64_t id = nextId_++;
    requests_.emplace(
        id, std::make_unique<Request>(*session_, std::move(outgoing), context.scope, limits_,
                                      [this, id] { forget(id); }));
    // The id is settled before any network work, because the request sends on the next turn of the
    // event loop.
    settle(CallResult::success(id));
}

HttpService::Request* HttpService::find(const nlohmann::json& args, std::string_view command) {
    const auto id = integerArg(args, "rid", command);
    const auto it = requests_.find(id);
    if (it == requests_.end()) throw InvalidArgs("unknown request " + std::to_string(id));
    return it->second.get();
}

void HttpService::forget(std::int64_t id) {
    // Requests call back from inside their own handlers: they go once those returned.
    QMetaObject::invokeMethod(
        &lifetime_, [this, id] { requests_.erase(id); }, Qt::QueuedConnection);
}

}  // namespace hw
