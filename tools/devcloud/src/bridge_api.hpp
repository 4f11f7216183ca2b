#pragma once

#include "cloud_state.hpp"
#include "router.hpp"

namespace devcloud {

// The device-facing routes under /api/bridge/. Every route but pairing needs a bearer token
// of an active device.
void addBridgeRoutes(Router& router, CloudState& state);

}  // namespace devcloud
