/*
 * Decides whether a package entry's name and a link's target stay within the unpack folder. Both
 * checks share one splitter that breaks a path at "/" and drops empty and "." components.
 * entryPathInside refuses absolute names and any "..", then rejoins the rest, while
 * symlinkStaysInside counts leading climbs against the depth of the link's folder.
 */
#include "services/updater/package_entry_rules.h"

#include <vector>

namespace hw::updater {
namespace {

// The components of a "/"-separated path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

std::variant<std::string, EntryRefusal> entryPathInside(std::string_view name) {
    if (name.starts_with('/')) return EntryRefusal{"absolute path"};
    std::string inside;
    for (const auto part : components(name)) {
        if (part == "..") return EntryRefusal{"'..' in the path"};
        if (!inside.empty()) inside += '/';
        inside += part;
    }
    return inside;
}

bool symlinkStaysInside(std::string_view linkPath, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    const auto linkParts = components(linkPath);
    // For "bin/tool" the depth is 1, so the target "../lib" stays inside, while "../../lib" climbs
    // past the folder and is refused.
    const std::size_t depth = linkParts.empty() ? 0 : linkParts.size() - 1;  // of the link's folder
    std::size_t climbed = 0;
    bool descended = false;
    for (const auto part : components(target)) {
        if (part != "..") {
            descended = true;
        } else if (descended || ++climbed > depth) {
            return false;
        }
    }
    return true;
}

}  // namespace hw::updater
