#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "channel/call_result.h"
#include "channel/url_scope.h"

namespace hw {

// Streams one event to a channel the page opened (its id travels in the call's arguments).
// Callable from the main thread only; events reach the page in the order they were sent.
using EventSink = std::function<void(double channelId, const nlohmann::json& event)>;

// What the permission authority attached to an admitted call.
struct CallContext {
    std::string_view command;               // the full command name, for failure texts
    std::shared_ptr<const UrlScope> scope;  // the address scope of the matching grant, if any
    EventSink events = [](double, const nlohmann::json&) {};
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
