#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "http_json.hpp"

namespace httplib {
struct Request;
}

namespace devcloud {

// Method + path-pattern dispatch over the decoded request path. The captured groups of the
// pattern are handed to the handler.
class Router {
  public:
    using Params = std::vector<std::string>;
    using Handler = std::function<Reply(const httplib::Request&, const Params&)>;

    void add(std::string method, const std::string& pattern, Handler handler);
    // Nothing when no route has this path; a 405 reply when only other methods do.
    std::optional<Reply> dispatch(const httplib::Request& request) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace devcloud
