/*
 * Turns capability JSON into a table of granted service commands, each tied to one window and the
 * own origin, with one shared address scope attached to the listed scoped operations. The
 * authority then answers each call from that table: unprefixed commands from the own origin run
 * natively, and prefixed ones need an exact grant match.
 */
#include "channel/permission_authority.h"

#include <stdexcept>

namespace hw {
namespace {

std::vector<UrlPattern> patternsOf(const nlohmann::json& list) {
    std::vector<UrlPattern> patterns;
    for (const auto& entry : list) {
        // at() throws if an entry has no "url" key, and get throws if the value is not a string,
        // so malformed lists fail loading just as unparsable patterns do.
        const auto text = entry.at("url").get<std::string>();
        auto pattern = UrlPattern::parse(text);
        if (!pattern) throw std::runtime_error("invalid address pattern in capability: " + text);
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

}  // namespace

CapabilityGrants CapabilityGrants::fromJson(const nlohmann::json& capability,
                                            std::string_view ownOrigin) {
    const auto windows = capability.at("windows").get<std::vector<std::string>>();
    if (windows.size() != 1) throw std::runtime_error("capability must name exactly one window");
    if (capability.at("origin").get<std::string>() != "own-page") {
        throw std::runtime_error("capability may only admit the program's own page");
    }
    const auto& http = capability.at("httpScope");
    // One scope object is built and shared by every scoped operation, not copied for each one.
    auto scope =
        std::make_shared<const UrlScope>(patternsOf(http.at("allow")), patternsOf(http.at("deny")));

    CapabilityGrants grants;
    // "granted" is an object from service name to operation names, e.g. {"http":["fetch"]} yields
    // "plugin:http|fetch".
    for (const auto& [service, operations] : capability.at("granted").items()) {
        for (const auto& operation : operations) {
            std::string command =
                std::string(kServicePrefix) + service + "|" + operation.get<std::string>();
            Grant grant{windows.front(), std::string(ownOrigin), nullptr};
            if (!grants.granted.emplace(command, std::move(grant)).second) {
                throw std::runtime_error("operation granted twice: " + command);
            }
        }
    }
    // This loop must follow the grant loop, because a scope can only attach to a command that is
    // already granted; naming an ungranted one throws.
    for (const auto& command : capability.at("scopedOperations")) {
        auto it = grants.granted.find(command.get<std::string>());
        if (it == grants.granted.end()) {
            throw std::runtime_error("scope for an operation without grant: " +
                                     command.get<std::string>());
        }
        it->second.scope = scope;
    }
    return grants;
}

PermissionAuthority::PermissionAuthority(CapabilityGrants grants, std::string ownOrigin)
    : grants_(std::move(grants)), ownOrigin_(std::move(ownOrigin)) {}

Decision PermissionAuthority::decide(std::string_view command, const CallSite& site) const {
    // The native path checks origin only, not the window label. An unprefixed command from any
    // other origin falls through to the table lookup, where fromJson never places unprefixed
    // names, so it is refused.
    if (!command.starts_with(kServicePrefix) && !grants_.ownPermissionList &&
        site.origin == ownOrigin_) {
        return {Admission::Native, nullptr};
    }
    const auto it = grants_.granted.find(command);
    if (it == grants_.granted.end()) return {Admission::Refused, nullptr};
    const Grant& grant = it->second;
    // Window and origin must both match exactly; a command in the table is still refused for any
    // other caller.
    if (grant.windowLabel != site.windowLabel || grant.origin != site.origin) {
        return {Admission::Refused, nullptr};
    }
    return {Admission::Granted, grant.scope};
}

std::vector<std::string> PermissionAuthority::grantedCommands() const {
    std::vector<std::string> commands;
    // The map is ordered by name, so the list comes out sorted.
    for (const auto& [command, grant] : grants_.granted) commands.push_back(command);
    return commands;
}

std::string commandNotAllowedText(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by the capability";
}

std::string commandNotFoundText(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string commandFailedText(std::string_view command) {
    return "Command " + std::string(command) + " failed";
}

}  // namespace hw
