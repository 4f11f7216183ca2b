#pragma once

#include <map>
#include <string>
#include <string_view>

#include "channel/call_result.h"
#include "channel/host_service.h"
#include "channel/native_command_runner.h"
#include "channel/permission_authority.h"

namespace hw {

// Routes one command of the page: native commands to the native handler, host-service
// operations through the permission authority to their service.
class CommandDispatcher {
  public:
    CommandDispatcher(const PermissionAuthority& authority, NativeCommandRunner& native)
        : authority_(authority), native_(native) {}

    // The dispatcher does not own the services; they outlive it.
    void addService(HostService& service);

    // Settles exactly once, possibly later and, for native commands, on another thread.
    // `events` carries what a streaming operation sends to the page's channels.
    void dispatch(std::string_view command, std::string_view argsJson, const CallSite& site,
                  Settle settle, EventSink events = {});
    // A call whose bytes argument came decoded beside the text. Only the native commands take
    // bytes this way; a service operation given them is refused and runs nothing.
    void dispatch(std::string_view command, std::string_view argsJson, native::AttachedBytes bytes,
                  const CallSite& site, Settle settle);

  private:
    const PermissionAuthority& authority_;
    NativeCommandRunner& native_;
    std::map<std::string, HostService*, std::less<>> services_;
};

}  // namespace hw
