#pragma once

#include <string>
#include <string_view>

namespace hw {

// The web engine's switches: `existing` (what the environment already holds) followed by
// the program's own.
std::string chromiumFlags(std::string_view existing, bool runningAsRoot);

// Puts the switches into QTWEBENGINE_CHROMIUM_FLAGS; must run before the application object.
void applyChromiumFlags();

}  // namespace hw
