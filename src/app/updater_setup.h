#pragma once

#include <memory>

#include "app/host.h"
#include "channel/host_service.h"
#include "services/updater/first_start.h"
#include "services/updater/update_handoff.h"

namespace hw {

// The updater service from the built-in updater settings, for the running executable. At
// start-up it also puts back an installed folder a crash left missing, and removes what the
// last update and any interrupted download or installation left behind (not while this copy is
// the new version on its watched first start: its predecessor may still need to go back).
std::unique_ptr<HostService> makeUpdaterService(ServiceEnvironment& env,
                                                std::shared_ptr<updater::UpdateHandoff> handoff);

// The restart after an installed update: starts the new program from the installed folder and
// waits up to a minute for it to report healthy (its page loaded and called the host). When it
// does not, it is stopped, the previous program is put back, its version is noted so that it is
// not fetched again, and this version starts again in this process, where the settings screen
// then reads "Check failed: version X did not start; kept Y". Any other restart starts the
// program and lets it go.
//
// `lock` is the single-instance lock's hand-over: released right before the new program
// starts, taken back once a failed one is gone.
RestartHandler restartAfterUpdate(std::shared_ptr<updater::UpdateHandoff> handoff,
                                  updater::InstanceLockHandover lock);

}  // namespace hw
