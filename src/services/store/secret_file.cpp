/*
 * Turns the owner-only fallback file into a key map and back. load reads the file through
 * read_owner_only and maps each outcome (content, missing, refused, failed) to a Loaded, parsing
 * content as one JSON object whose members are texts or nulls. store writes the map as an indented
 * JSON object through write_owner_only, or deletes the file once the map is empty.
 */
#include "services/store/secret_file.h"

#include <nlohmann/json.hpp>
#include <variant>

#include "services/store/owner_only_file.h"

namespace hw {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

SecretFile::Loaded parse(const std::string& content) {
    // Exceptions are off here, so malformed text yields a discarded value; that value is not an
    // object and is refused on the next line rather than throwing.
    const auto object = nlohmann::json::parse(content, nullptr, false);
    if (!object.is_object()) return {{}, "it does not hold a JSON object"};
    SecretFile::Entries entries;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) {
            entries.emplace(key, value.get<std::string>());
        } else if (value.is_null()) {
            entries.emplace(key, std::nullopt);
        } else {
            // One bad member refuses the whole file, so no entries come back and partly read
            // secrets never mix with a bad file.
            return {{}, "it holds a member that is neither a text nor null"};
        }
    }
    return {std::move(entries), std::nullopt};
}

}  // namespace

SecretFile::Loaded SecretFile::load() const {
    return std::visit(Overloaded{
                          [](const std::string& content) { return parse(content); },
                          [](const OwnerOnlyMissing&) { return Loaded{}; },
                          [](const OwnerOnlyRefused& refused) {
                              return Loaded{{}, refused.why};
                          },
                          [](const OwnerOnlyFailed& failed) {
                              return Loaded{{}, failed.reason};
                          },
                      },
                      read_owner_only(path_));
}

std::optional<std::string> SecretFile::store(const Entries& entries) const {
    if (entries.empty()) return remove_owner_only(path_);
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, entry] : entries) {
        // A removed key is written as null, so its tombstone survives a round trip through parse.
        object[key] = entry ? nlohmann::json(*entry) : nlohmann::json(nullptr);
    }
    return write_owner_only(path_,
                            object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace hw
