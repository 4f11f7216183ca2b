#pragma once
// The offered version the updater will not fetch again: a package that held another version
// than offered, or a version that did not start. Kept in a file of the data folder, so that a
// restart does not try it again; a different offered version replaces it.

#include <filesystem>
#include <optional>
#include <string>

namespace hw::updater {

struct RefusedUpdate {
    std::string version;
    std::string text;  // the failure text shown again at every check that offers `version`
};

// None when the file is missing or unreadable: then the offer is simply tried.
std::optional<RefusedUpdate> loadRefusedUpdate(const std::filesystem::path& file);

// Replaces the file in one step; false when it cannot be written.
bool saveRefusedUpdate(const std::filesystem::path& file, const RefusedUpdate& refused);

}  // namespace hw::updater
