#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http_json.hpp"

namespace httplib {
struct Request;
}

namespace devcloud {

struct RecordedRequest {
    uint64_t seq = 0;
    std::string at;
    std::string method;
    std::string target;  // the request line's target, exactly as sent (path and query)
    std::string path;    // percent-decoded path, as the routes see it
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<int> faultId;
};

// Every request outside the control interface, in arrival order.
class RequestLog {
  public:
    uint64_t record(const httplib::Request& request);
    void markFault(uint64_t seq, int faultId);
    json toJson(uint64_t sinceSeq) const;
    void clear() { entries_.clear(); }

  private:
    std::vector<RecordedRequest> entries_;
    uint64_t nextSeq_ = 1;
};

}  // namespace devcloud
