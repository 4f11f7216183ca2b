/*
 * Routes a page command to one of two paths after the permission authority decides it. Native
 * commands go to the native runner with their argument text untouched. Granted host-service
 * operations are parsed and split into service and operation, then called on the registered
 * service, guarded so the call settles once even if the service throws. Refusals, malformed JSON
 * and unknown services settle immediately with a failure text and run nothing.
 */
#include "channel/command_dispatcher.h"

#include <memory>
#include <utility>

namespace hw {

// Keyed by the service's own name; a second service with the same name is ignored by emplace and
// the first stays registered.
void CommandDispatcher::addService(HostService& service) {
    services_.emplace(std::string(service.name()), &service);
}

void CommandDispatcher::dispatch(std::string_view command, std::string_view argsJson,
                                 native::AttachedBytes bytes, const CallSite& site, Settle settle) {
    const Decision decision = authority_.decide(command, site);
    if (decision.admission == Admission::Refused) {
        settle(CallResult::failure(commandNotAllowedText(command)));
        return;
    }
    // Here Granted is also refused: only native commands accept decoded bytes beside the text, so
    // a granted service operation given bytes settles with this failure instead of running.
    if (decision.admission != Admission::Native) {
        settle(CallResult::failure("invalid args `" + bytes.key + "` for command `" +
                                   std::string(command) + "`: bytes given beside the arguments"));
        return;
    }
    native_.run(std::string(command), std::string(argsJson), std::move(bytes), std::move(settle));
}

void CommandDispatcher::dispatch(std::string_view command, std::string_view argsJson,
                                 const CallSite& site, Settle settle, EventSink events) {
    const Decision decision = authority_.decide(command, site);
    if (decision.admission == Admission::Refused) {
        settle(CallResult::failure(commandNotAllowedText(command)));
        return;
    }

    // Native commands skip JSON parsing here; the runner receives argsJson as the page sent it and
    // reads it itself.
    if (decision.admission == Admission::Native) {
        native_.run(std::string(command), std::string(argsJson), std::nullopt, std::move(settle));
        return;
    }

    // Parsing with exceptions off yields a discarded value on bad text instead of throwing.
    const nlohmann::json args = nlohmann::json::parse(argsJson, nullptr, false);
    if (args.is_discarded()) {
        settle(CallResult::failure("invalid args for command `" + std::string(command) +
                                   "`: not JSON"));
        return;
    }

    // "plugin:<service>|<operation>"
    const std::string_view rest = command.substr(kServicePrefix.size());
    const auto bar = rest.find('|');
    const auto service =
        bar == std::string_view::npos ? services_.end() : services_.find(rest.substr(0, bar));
    // A command without '|' maps to end() as well, so both cases fail as not found; when a service
    // is found, bar is a real position for the substr below.
    if (service == services_.end()) {
        settle(CallResult::failure(commandNotFoundText(command)));
        return;
    }
    // Whatever a service throws fails its call, as the native worker does: an exception must
    // not leave the slot that delivered the call, and the call still settles once.
    auto settled = std::make_shared<bool>(false);
    Settle once = [settled, settle](CallResult result) {
        // The first result wins: if a service settles and then throws, the failure from the catch
        // is dropped rather than settling a second time.
        if (std::exchange(*settled, true)) return;
        settle(std::move(result));
    };
    CallContext context{command, decision.scope};
    // An empty sink leaves the context's no-op default, so services may call events
    // unconditionally.
    if (events) context.events = std::move(events);
    try {
        if (!service->second->call(rest.substr(bar + 1), args, context, once)) {
            once(CallResult::failure(commandNotFoundText(command)));
        }
    } catch (const std::exception& error) {
        once(CallResult::failure(error.what()));
    } catch (...) {
        once(CallResult::failure(commandFailedText(command)));
    }
}

}  // namespace hw
