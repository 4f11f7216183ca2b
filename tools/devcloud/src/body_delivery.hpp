#pragma once

#include <chrono>
#include <functional>

#include "http_json.hpp"

namespace httplib {
struct Response;
}

namespace devcloud {

// Waits for the given time; false when the server is stopping and the answer should end.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// Moves a reply into httplib's response, honouring its delivery: a plain body with its
// Content-Length, chunked without a length, slow pieces, or a body cut off short of the
// length it announced (the connection is then closed).
void deliver(Reply reply, httplib::Response& response, Pause pause);

}  // namespace devcloud
