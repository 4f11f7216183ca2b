/*
 * Parses fault specs posted as JSON into Fault records, keeps them in a FaultTable in the order
 * they were added, and turns a matched fault into either a whole replacement reply or a change in
 * how the route's own reply is delivered. add validates each spec against its action and fills in
 * defaults. take finds the first fault whose method and glob path fit a request, counts the hit,
 * spends one use, and drops the fault when its count reaches zero. Hang faults also put their id
 * in a held set that outlives that drop, and only remove or clear take it out again.
 */
#include "faults.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace devcloud {
namespace {

// Both lookups walk this table. A new action needs an entry here, or actionNamed rejects it with
// 400 and actionName reports it as "?".
constexpr std::array<std::pair<const char*, FaultAction>, 9> kActions = {{
    {"status", FaultAction::Status},
    {"empty", FaultAction::Empty},
    {"notJson", FaultAction::NotJson},
    {"delay", FaultAction::Delay},
    {"hang", FaultAction::Hang},
    {"cutOff", FaultAction::CutOff},
    {"redirect", FaultAction::Redirect},
    {"slow", FaultAction::Slow},
    {"noLength", FaultAction::NoLength},
}};

FaultAction actionNamed(const std::string& name) {
    for (const auto& [known, action] : kActions) {
        if (name == known) return action;
    }
    // An unknown action name is the client's error, so it surfaces as a 400 with the offending
    // name in the message.
    throw HttpError(400, "unknown fault action " + name);
}

const char* actionName(FaultAction action) {
    for (const auto& [known, value] : kActions) {
        if (value == action) return known;
    }
    return "?";
}

// These are the 1xx, 204 and 304 statuses, whose replies carry no body in HTTP. A status fault
// with one of them gets no default error body.
bool isBodiless(int status) {
    return status == 204 || status == 304 || (status >= 100 && status < 200);
}

bool matchFrom(const std::string& pattern, size_t p, const std::string& path, size_t s) {
    while (p < pattern.size()) {
        if (pattern[p] == '*') {
            const bool acrossSegments = p + 1 < pattern.size() && pattern[p + 1] == '*';
            const size_t rest = p + (acrossSegments ? 2 : 1);
            for (size_t end = s;; ++end) {
                if (matchFrom(pattern, rest, path, end)) return true;
                // The rest is tried before this stop check, so a star may also end exactly at a
                // '/' or at the end of the path.
                if (end == path.size() || (!acrossSegments && path[end] == '/')) return false;
            }
        }
        if (s == path.size() || pattern[p] != path[s]) return false;
        ++p;
        ++s;
    }
    // The pattern is used up, so this is a match only if the path is too. This is why "/a" does
    // not match "/a/b".
    return s == path.size();
}

// Zero is accepted. Absent or null gives the fallback. Anything outside 0 to 86'400'000 is a 400,
// which also keeps the cast to int from overflowing.
int positiveInteger(const json& spec, const char* key, int fallback) {
    const auto value = optionalInteger(spec, key);
    if (!value) return fallback;
    if (*value < 0 || *value > 86'400'000)
        throw HttpError(400, std::string("member ") + key + " is out of range");
    return static_cast<int>(*value);
}

}  // namespace

bool globMatch(const std::string& pattern, const std::string& path) {
    return matchFrom(pattern, 0, path, 0);
}

// Requires path and action. Checks status for every action, then applies the rules of the chosen
// action. A sticky fault leaves remaining empty and is never used up; "times" is still validated
// for it. The returned reference points into the vector and is only good until the table next
// changes.
const Fault& FaultTable::add(const json& spec) {
    Fault fault;
    fault.method = optionalText(spec, "method");
    fault.path = requiredText(spec, "path");
    fault.action = actionNamed(requiredText(spec, "action"));
    const auto status = optionalInteger(spec, "status");
    if (status && (*status < 100 || *status > 599))
        throw HttpError(400, "status must be from 100 to 599");
    fault.body = optionalText(spec, "body");
    fault.contentType = optionalText(spec, "contentType").value_or("");
    switch (fault.action) {
        case FaultAction::Status:
            if (!status) throw HttpError(400, "a status fault needs a status");
            break;
        case FaultAction::Redirect:
            fault.location = requiredText(spec, "location");
            if (status && (*status < 300 || *status > 399))
                throw HttpError(400, "a redirect status is 3xx");
            break;
        case FaultAction::Delay:
            fault.ms = positiveInteger(spec, "ms", 1000);
            break;
        case FaultAction::CutOff:
            if (const auto bytes = optionalInteger(spec, "bytes")) {
                if (*bytes < 0) throw HttpError(400, "bytes must not be negative");
                fault.bytes = static_cast<size_t>(*bytes);
            }
            break;
        case FaultAction::Slow:
            fault.chunkBytes =
                static_cast<size_t>(std::max(1, positiveInteger(spec, "chunkBytes", 1024)));
            fault.intervalMs = positiveInteger(spec, "intervalMs", 200);
            break;
        default:
            break;
    }
    // A redirect without a status becomes 302 and any other action becomes 200. For example, a
    // delay spec without "status" stores 200.
    fault.status =
        static_cast<int>(status.value_or(fault.action == FaultAction::Redirect ? 302 : 200));
    const bool sticky = optionalFlag(spec, "sticky", false);
    const auto times = optionalInteger(spec, "times");
    if (times && *times < 1) throw HttpError(400, "times must be at least 1");
    // Non-sticky with times 3 gives remaining 3. Without times, a fault fires once.
    if (!sticky) fault.remaining = times.value_or(1);
    fault.id = nextId_++;
    // The id is recorded here so that isHeld stays true after take has erased a used-up hang.
    if (fault.action == FaultAction::Hang) held_.insert(fault.id);
    faults_.push_back(std::move(fault));
    return faults_.back();
}

// The earliest-added match wins. The copy is taken after hits is counted but before the decrement,
// so a fault with remaining 1 is returned showing 1 and is erased. The function returns right
// after the erase, so the invalidated iterator is never used again.
std::optional<Fault> FaultTable::take(const std::string& method, const std::string& path) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method && *it->method != method) continue;
        if (!globMatch(it->path, path)) continue;
        ++it->hits;
        Fault taken = *it;
        if (it->remaining && --*it->remaining == 0) faults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

// Reports true if the id was held or listed. Removing a used-up hang therefore still succeeds and
// releases its waiting requests.
bool FaultTable::remove(int id) {
    const bool wasHeld = held_.erase(id) > 0;
    const auto before = faults_.size();
    std::erase_if(faults_, [id](const Fault& fault) { return fault.id == id; });
    return wasHeld || faults_.size() != before;
}

void FaultTable::clear() {
    faults_.clear();
    held_.clear();
}

json FaultTable::toJson() const {
    json list = json::array();
    for (const auto& fault : faults_) {
        // A null remaining marks a sticky fault; hits counts every request the fault was applied
        // to.
        list.push_back({{"id", fault.id},
                        {"method", fault.method ? json(*fault.method) : json(nullptr)},
                        {"path", fault.path},
                        {"action", actionName(fault.action)},
                        {"status", fault.status},
                        {"remaining", fault.remaining ? json(*fault.remaining) : json(nullptr)},
                        {"hits", fault.hits}});
    }
    return list;
}

// Only status, empty, notJson and redirect build a reply here. Every other action gives nothing,
// so the route itself answers and reshapeDelivery may still alter how that answer is sent.
std::optional<Reply> replacementReply(const Fault& fault) {
    Reply reply;
    reply.status = fault.status;
    switch (fault.action) {
        case FaultAction::Status:
            // A given body defaults to JSON content. With no body, a status that allows one gets a
            // small JSON error, and a bodiless status gets an empty reply.
            if (fault.body) {
                reply.body = *fault.body;
                reply.contentType =
                    fault.contentType.empty() ? "application/json" : fault.contentType;
            } else if (!isBodiless(fault.status)) {
                reply.body = jsonText(json{{"error", "injected fault"}});
                reply.contentType = "application/json";
            }
            return reply;
        case FaultAction::Empty:
            // An empty body, but still labelled with a content type, so a client sees a typed
            // reply with nothing in it.
            reply.contentType = fault.contentType.empty() ? "application/json" : fault.contentType;
            return reply;
        case FaultAction::NotJson:
            reply.body =
                fault.body.value_or("<html><body>Service temporarily unavailable</body></html>");
            reply.contentType = fault.contentType.empty() ? "text/html" : fault.contentType;
            return reply;
        case FaultAction::Redirect:
            reply.headers.emplace_back("Location", fault.location);
            return reply;
        default:
            return std::nullopt;
    }
}

// Works on the route's real reply, so the body size is known. A cutOff without "bytes" stops at
// half the body, rounded down: a 7-byte body is cut after 3 bytes.
void reshapeDelivery(const Fault& fault, Reply& reply) {
    switch (fault.action) {
        case FaultAction::CutOff:
            reply.delivery.cutAfter = fault.bytes.value_or(reply.bodySize() / 2);
            break;
        case FaultAction::Slow:
            reply.delivery.chunkBytes = fault.chunkBytes;
            reply.delivery.intervalMs = fault.intervalMs;
            break;
        case FaultAction::NoLength:
            reply.delivery.omitLength = true;
            break;
        default:
            break;
    }
}

}  // namespace devcloud
