#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http_json.hpp"

namespace devcloud {

enum class FaultAction { Status, Empty, NotJson, Delay, Hang, CutOff, Redirect, Slow, NoLength };

struct Fault {
    int id = 0;
    std::optional<std::string> method;  // any method when absent
    std::string path;                   // glob: "*" within one segment, "**" across segments
    FaultAction action = FaultAction::Status;
    int status = 200;
    std::optional<std::string> body;
    std::string contentType;
    int ms = 0;
    std::string location;
    std::optional<size_t> bytes;
    size_t chunkBytes = 0;
    int intervalMs = 0;
    std::optional<long long> remaining;  // sticky when absent
    long long hits = 0;
};

bool globMatch(const std::string& pattern, const std::string& path);

// Injected misbehaviour per route. The first fault (in order of adding) that matches a
// request applies to it and is used up when its count runs out. A hang holds its requests
// until that fault is cleared, also after its count ran out.
class FaultTable {
  public:
    const Fault& add(const json& spec);
    std::optional<Fault> take(const std::string& method, const std::string& path);
    bool isHeld(int id) const { return held_.count(id) > 0; }
    bool remove(int id);
    void clear();
    json toJson() const;

  private:
    std::vector<Fault> faults_;
    std::set<int> held_;
    int nextId_ = 1;
};

// The whole answer of a fault that replaces the route (status, empty, notJson, redirect).
std::optional<Reply> replacementReply(const Fault& fault);
// Reshapes how the route's own answer is sent (cutOff, slow, noLength).
void reshapeDelivery(const Fault& fault, Reply& reply);

}  // namespace devcloud
