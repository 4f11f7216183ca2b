/*
 * Keeps an in-memory copy of each recorded request under a sequence number, so a caller can fetch
 * only what arrived after a number it already saw. record assigns the number; markFault later tags
 * that entry with the fault applied to it; toJson lists the entries after a given number.
 */
#include "request_log.hpp"

#include <httplib.h>

#include <array>

#include "base64.hpp"
#include "cloud_state.hpp"

namespace devcloud {
namespace {

// httplib files the peer's and its own address among the request headers; they were never sent.
bool isConnectionDetail(const std::string& name) {
    constexpr std::array<const char*, 4> kNames = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                   "LOCAL_PORT"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

}  // namespace

uint64_t RequestLog::record(const httplib::Request& request) {
    RecordedRequest entry;
    // Numbers start at 1 and are never reset, not even by clear, so a "since" number a client
    // holds never matches a newer request by mistake.
    entry.seq = nextSeq_++;
    entry.at = nowIso8601();
    entry.method = request.method;
    entry.target = request.target;
    entry.path = request.path;
    for (const auto& [name, value] : request.headers) {
        if (!isConnectionDetail(name)) entry.headers.emplace_back(name, value);
    }
    entry.body = request.body;
    entries_.push_back(std::move(entry));
    return entries_.back().seq;
}

void RequestLog::markFault(uint64_t seq, int faultId) {
    // Searches from the newest end. An unknown sequence number, for example after clear, is
    // ignored.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->seq == seq) {
            it->faultId = faultId;
            return;
        }
    }
}

json RequestLog::toJson(uint64_t sinceSeq) const {
    json list = json::array();
    for (const auto& entry : entries_) {
        // A sinceSeq of 0 returns every entry.
        if (entry.seq <= sinceSeq) continue;
        json headers = json::array();
        for (const auto& [name, value] : entry.headers)
            headers.push_back(json::array({name, value}));
        // "path" is the raw target, query included; "decodedPath" is what the routes matched. The
        // body also goes out as base64, which keeps bytes a JSON text may not carry.
        list.push_back({{"seq", entry.seq},
                        {"at", entry.at},
                        {"method", entry.method},
                        {"path", entry.target},
                        {"decodedPath", entry.path},
                        {"headers", headers},
                        {"body", entry.body},
                        {"bodyBase64", base64Encode(entry.body)},
                        {"fault", entry.faultId ? json(*entry.faultId) : json(nullptr)}});
    }
    return list;
}

}  // namespace devcloud
