#pragma once

#include "cloud_state.hpp"
#include "router.hpp"

namespace devcloud {

// The updater's endpoint /api/updates/<target>/<arch>/<current version> and the package
// downloads it points to (/downloads/<release id>/<file name>).
void addUpdateRoutes(Router& router, CloudState& state);

}  // namespace devcloud
