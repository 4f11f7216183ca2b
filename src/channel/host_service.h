#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "channel/call_result.h"
#include "channel/url_scope.h"

namespace hw {

// What the permission authority attached to an admitted call.
struct CallContext {
    std::string_view command;               // the full command name, for failure texts
    std::shared_ptr<const UrlScope> scope;  // the address scope of the matching grant, if any
};

// One host service ("plugin:<name>|<operation>"). Runs on the main thread; may settle later.
class HostService {
  public:
    virtual ~HostService() = default;

    virtual std::string_view name() const = 0;

    // Starts the operation and returns true, or returns false (without settling) when this
    // service has no such operation.
    virtual bool call(std::string_view operation, const nlohmann::json& args,
                      const CallContext& context, Settle settle) = 0;
};

}  // namespace hw
