#pragma once

#include <filesystem>

namespace hw::updater {

// Makes the folder and any missing parent for the owner alone (an existing folder is left as
// it is), as the store makes the data folder; false when it cannot.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace hw::updater
