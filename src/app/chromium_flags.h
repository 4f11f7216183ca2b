#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"

namespace hw {

// Whether the configuration turns background throttling off: a window whose
// `backgroundThrottling` is "disabled". The engine's switches hold for the whole process.
bool backgroundThrottlingDisabled(const std::vector<WindowDefinition>& windows);

// The web engine's switches: `existing` (what the environment already holds) followed by
// the program's own.
std::string chromiumFlags(std::string_view existing, bool runningAsRoot,
                          bool keepHiddenPagesRunning);

// Puts the switches for these windows into QTWEBENGINE_CHROMIUM_FLAGS; must run before the
// application object.
void applyChromiumFlags(const std::vector<WindowDefinition>& windows);

}  // namespace hw
