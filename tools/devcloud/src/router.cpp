/*
 * Dispatches each request to the first added route whose method matches and whose regex matches
 * the whole decoded path. It tells "no such path" apart from "path known, wrong method".
 */
#include "router.hpp"

#include <httplib.h>

namespace devcloud {

void Router::add(std::string method, const std::string& pattern, Handler handler) {
    routes_.push_back(Route{std::move(method), std::regex(pattern), std::move(handler)});
}

std::optional<Reply> Router::dispatch(const httplib::Request& request) const {
    bool pathKnown = false;
    // HEAD is answered like GET; the server leaves the body out.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    for (const auto& route : routes_) {
        std::smatch match;
        // regex_match must cover the whole path, so "/a" does not match a route for "/a/b".
        if (!std::regex_match(request.path, match, route.pattern)) continue;
        pathKnown = true;
        // Any route with this path sets pathKnown, even if its method differs, so a miss on method
        // becomes a 405 rather than nothing.
        if (route.method != method) continue;
        Params params;
        // Capture groups go to the handler in pattern order; group 0, the whole path, is left out.
        for (size_t i = 1; i < match.size(); ++i) params.push_back(match[i].str());
        return route.handler(request, params);
    }
    if (pathKnown) return errorReply(405, "method not allowed");
    return std::nullopt;
}

}  // namespace devcloud
