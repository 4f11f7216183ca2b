#pragma once

#include <optional>
#include <string>

namespace hw::native {

// The user's temporary folder as the system reports it (not checked to exist).
std::string temporary_folder();

// The folder that holds the program's executable; none when the system cannot say.
std::optional<std::string> executable_folder();

// The numeric id of this process.
long current_process_id();

// `folder` and `name` joined with the system's separator.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace hw::native
