#pragma once

#include "backend.hpp"
#include "router.hpp"

namespace devcloud {

// The test and demo interface under /_control/: seeding, inspection and fault injection.
void addControlRoutes(Router& router, Backend& backend);

}  // namespace devcloud
