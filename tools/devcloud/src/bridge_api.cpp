/*
 * Registers the device-facing /api/bridge routes on the router. Pairing hands out a device token,
 * and each other route first resolves that bearer token to an active device. It then works inside
 * that device's account through CloudState. Handlers capture state by reference, so it must
 * outlive the router; failures leave as HttpError, and replies are JSON, raw bytes or PDFs.
 */
#include "bridge_api.hpp"

#include <httplib.h>

#include "label_pdf.hpp"

namespace devcloud {
namespace {

// Accepts only "Bearer " followed by at least one character that names an active device; anything
// else, a missing header included, is a 401.
Device& authorised(CloudState& state, const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0) {
        if (Device* device = state.activeDevice(header.substr(prefix.size()))) return *device;
    }
    throw HttpError(401, "unauthorized");
}

json machineJson(const Machine& machine) {
    return {{"id", machine.id}, {"name", machine.name}, {"format", machine.format}};
}

json itemJson(const Item& item) {
    json value = {{"id", item.id}, {"filename", item.filename}, {"status", item.status}};
    // note is left out when empty rather than sent as an empty string.
    if (!item.note.empty()) value["note"] = item.note;
    return value;
}

Reply pdfReply(std::string pdf) { return bytesReply(std::move(pdf), "application/pdf"); }

// Chooses the reply from the label and item found in the device's account. No label and no item
// gives 404, and no label but an item gives 204. A None label gives 204, a Pdf label returns its
// stored bytes, and a Generated label builds a PDF now. File name and machine are added only when
// the item exists, so a label without its item still prints the heading and order lines.
Reply itemLabel(CloudState& state, const Device& device, const std::string& itemId) {
    const Label* label = state.label(device.accountId, itemId);
    const Item* item = state.itemInAccount(device.accountId, itemId);
    if (!label) {
        if (!item) throw HttpError(404, "unknown item " + itemId);
        Reply none;
        none.status = 204;
        return none;
    }
    switch (label->kind) {
        case LabelKind::None: {
            Reply none;
            none.status = 204;
            return none;
        }
        case LabelKind::Pdf:
            return pdfReply(label->pdf);
        case LabelKind::Generated:
            break;
    }
    std::vector<std::string> lines = {"Hoopwright Cloud", "Order " + itemId};
    if (item) {
        lines.push_back(item->filename);
        lines.push_back("Machine: " + state.machine(item->machineId).name);
    }
    return pdfReply(makeLabelPdf(lines));
}

}  // namespace

void addBridgeRoutes(Router& router, CloudState& state) {
    using Params = Router::Params;
    // The capture group is the item id, handed to handlers as params[0].
    const std::string items = "/api/bridge/items/([^/]+)";

    router.add("POST", "/api/bridge/pair",
               [&state](const httplib::Request& request, const Params&) {
                   const json body = parseObject(request.body);
                   const std::string code = requiredText(body, "code");
                   Device& device = state.pair(code, optionalText(body, "name").value_or(""),
                                               optionalText(body, "type").value_or(""));
                   return jsonReply({{"deviceToken", device.token}});
               });

    router.add("GET", "/api/bridge/machines",
               [&state](const httplib::Request& request, const Params&) {
                   const Device& device = authorised(state, request);
                   json machines = json::array();
                   // Machines come in the order of the account's machineIds.
                   for (const auto& id : state.account(device.accountId).machineIds)
                       machines.push_back(machineJson(state.machine(id)));
                   return jsonReply({{"machines", machines}});
               });

    router.add("POST", "/api/bridge/machines",
               [&state](const httplib::Request& request, const Params&) {
                   const Device& device = authorised(state, request);
                   const json body = parseObject(request.body);
                   std::string name = requiredText(body, "name");
                   std::string format = requiredText(body, "format");
                   const Machine& machine = state.createMachine(device.accountId, std::move(name),
                                                                std::move(format), std::nullopt);
                   return jsonReply({{"machine", machineJson(machine)}});
               });

    router.add("POST", "/api/bridge/bind",
               [&state](const httplib::Request& request, const Params&) {
                   // Taken as non-const because bind() is handed the device itself.
                   Device& device = authorised(state, request);
                   const json body = parseObject(request.body);
                   state.bind(device, requiredText(body, "machineId"));
                   return jsonReply(json::object());
               });

    router.add("GET", "/api/bridge/queue",
               [&state](const httplib::Request& request, const Params&) {
                   const Device& device = authorised(state, request);
                   json list = json::array();
                   // An unbound device gets an empty list and a null boundMachineId.
                   if (device.boundMachineId) {
                       for (const Item* item : state.queueOf(*device.boundMachineId))
                           list.push_back(itemJson(*item));
                   }
                   return jsonReply(
                       {{"items", list},
                        {"boundMachineId",
                         device.boundMachineId ? json(*device.boundMachineId) : json(nullptr)}});
               });

    router.add("GET", items + "/file",
               [&state](const httplib::Request& request, const Params& params) {
                   const Device& device = authorised(state, request);
                   // The lookup is limited to the device's account, so another account's item
                   // answers 404 like an unknown id.
                   const Item* item = state.itemInAccount(device.accountId, params[0]);
                   if (!item) throw HttpError(404, "unknown item " + params[0]);
                   return bytesReply(item->content, "application/octet-stream");
               });

    router.add("POST", items + "/events",
               [&state](const httplib::Request& request, const Params& params) {
                   const Device& device = authorised(state, request);
                   const json body = parseObject(request.body);
                   // type is required and note optional.
                   state.applyItemEvent(device, params[0], requiredText(body, "type"),
                                        optionalText(body, "note"));
                   return jsonReply(json::object());
               });

    router.add("GET", "/api/bridge/labels/pending",
               [&state](const httplib::Request& request, const Params&) {
                   const Device& device = authorised(state, request);
                   return jsonReply({{"ids", state.account(device.accountId).pendingLabels}});
               });

    router.add("GET", items + "/label",
               [&state](const httplib::Request& request, const Params& params) {
                   const Device& device = authorised(state, request);
                   return itemLabel(state, device, params[0]);
               });

    router.add("POST", items + "/label/printed",
               [&state](const httplib::Request& request, const Params& params) {
                   const Device& device = authorised(state, request);
                   state.markLabelPrinted(device, params[0]);
                   return jsonReply(json::object());
               });

    router.add("GET", "/api/bridge/label/test",
               [&state](const httplib::Request& request, const Params&) {
                   const Device& device = authorised(state, request);
                   // The last line is the first 19 characters of the ISO 8601 time, date and time
                   // to the second, followed by " UTC".
                   return pdfReply(makeLabelPdf({"Hoopwright Cloud", "Test label",
                                                 state.account(device.accountId).name,
                                                 nowIso8601().substr(0, 19) + " UTC"}));
               });
}

}  // namespace devcloud
