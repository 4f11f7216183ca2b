#pragma once

#include <memory>

#include "app/host.h"
#include "channel/host_service.h"

namespace hw {

// The updater service from the built-in updater settings, for the running executable. Also
// removes the folder that the last installed update replaced.
std::unique_ptr<HostService> makeUpdaterService(ServiceEnvironment& env);

}  // namespace hw
