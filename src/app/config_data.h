#pragma once

#include <string_view>

namespace hw::config {

// The JSON documents of config/, compiled into the program.
std::string_view appJson();
std::string_view cloudJson();
std::string_view capabilityJson();

}  // namespace hw::config
