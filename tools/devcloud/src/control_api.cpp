/*
 * Registers the /_control/ routes that tests use to seed, inspect and reset the backend. Each
 * handler parses the JSON body with the http_json helpers, calls CloudState or the backend's
 * request log and fault list, and answers with JSON. Bad input surfaces as HttpError from those
 * helpers or from CloudState. Routes that change the fault list or reset the backend notify
 * backend.changed so that waiting code looks again. addControlRoutes is the single entry point
 * that adds all groups plus reset.
 */
#include "control_api.hpp"

#include <httplib.h>

#include <fstream>
#include <iterator>

#include "base64.hpp"
#include "demo.hpp"
#include "design_file.hpp"

namespace devcloud {
namespace {

using Params = Router::Params;
// Caps generated content at 2^30 bytes, which is 1 GiB, so a "size" value cannot ask for unbounded
// memory.
constexpr long long kMaxGeneratedBytes = 1LL << 30;

json itemJson(const Item& item) {
    return {{"id", item.id},         {"machineId", item.machineId}, {"filename", item.filename},
            {"status", item.status}, {"note", item.note},           {"size", item.content.size()}};
}

json machineJson(const Machine& machine) {
    return {{"id", machine.id},
            {"accountId", machine.accountId},
            {"name", machine.name},
            {"format", machine.format}};
}

json deviceJson(const Device& device) {
    return {
        {"id", device.id},
        {"accountId", device.accountId},
        {"token", device.token},
        {"name", device.name},
        {"boundMachineId", device.boundMachineId ? json(*device.boundMachineId) : json(nullptr)},
        {"revoked", device.revoked}};
}

// A decoding failure names the JSON member in the 400 message.
std::string decodedBase64(const std::string& text, const char* key) {
    auto bytes = base64Decode(text);
    if (!bytes) throw HttpError(400, std::string("member ") + key + " is not base64");
    return *bytes;
}

// Reads the whole file as raw bytes. A path that cannot be opened gives 400, not 404.
std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw HttpError(400, "cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// contentBase64 or size; nothing when neither is given.
std::optional<std::string> contentFrom(const json& body) {
    if (const auto encoded = optionalText(body, "contentBase64"))
        return decodedBase64(*encoded, "contentBase64");
    if (const auto size = optionalInteger(body, "size")) {
        if (*size < 0 || *size > kMaxGeneratedBytes) throw HttpError(400, "size is out of range");
        return makePatternBytes(static_cast<size_t>(*size));
    }
    return std::nullopt;
}

// Only negative values are refused. Values past the end of the queue are clamped to the end by
// placeItem.
std::optional<size_t> positionFrom(const json& body) {
    const auto position = optionalInteger(body, "position");
    if (!position) return std::nullopt;
    if (*position < 0) throw HttpError(400, "position must not be negative");
    return static_cast<size_t>(*position);
}

// A missing "since" means 0, which lists everything because event sequence numbers start at 1.
// Text that std::stoull cannot parse, including an empty value, becomes a 400.
uint64_t sinceFrom(const httplib::Request& request) {
    if (!request.has_param("since")) return 0;
    try {
        return std::stoull(request.get_param_value("since"));
    } catch (const std::exception&) {
        throw HttpError(400, "since must be a sequence number");
    }
}

// Picks the extension by target prefix. For example, version 1.2.3 with target "linux-x86_64"
// gives "update-1.2.3.tar.gz", and a target matching neither prefix gives "update-1.2.3.bin".
std::string defaultPackageName(const std::string& version, const std::string& target) {
    if (target.rfind("windows", 0) == 0) return "update-" + version + "-setup.exe";
    if (target.rfind("linux", 0) == 0) return "update-" + version + ".tar.gz";
    return "update-" + version + ".bin";
}

// The package comes from packageBase64 before packagePath. The signature comes first from
// "signature", raw text that is base64-encoded here, then from "signatureBase64" as given, then
// from a file. Each group must be present or the request fails with 400.
Release releaseFrom(const json& body) {
    Release release;
    release.version = requiredText(body, "version");
    release.target = requiredText(body, "target");
    release.arch = requiredText(body, "arch");
    if (const auto encoded = optionalText(body, "packageBase64")) {
        release.package =
            std::make_shared<const std::string>(decodedBase64(*encoded, "packageBase64"));
    } else if (const auto path = optionalText(body, "packagePath")) {
        release.package = std::make_shared<const std::string>(fileBytes(*path));
    } else {
        throw HttpError(400, "a release needs packageBase64 or packagePath");
    }
    if (const auto text = optionalText(body, "signature")) {
        release.signatureBase64 = base64Encode(*text);
    } else if (const auto encoded = optionalText(body, "signatureBase64")) {
        release.signatureBase64 = *encoded;
    } else if (const auto path = optionalText(body, "signaturePath")) {
        release.signatureBase64 = base64Encode(fileBytes(*path));
    } else {
        throw HttpError(400, "a release needs signature, signatureBase64 or signaturePath");
    }
    release.filename = optionalText(body, "filename")
                           .value_or(defaultPackageName(release.version, release.target));
    // The filename becomes one path segment in /downloads/<id>/<filename>, so an empty name or one
    // with a '/' is refused.
    if (release.filename.empty() || release.filename.find('/') != std::string::npos) {
        throw HttpError(400, "filename must be a plain file name");
    }
    release.notes = optionalText(body, "notes");
    release.pubDate = optionalText(body, "pubDate");
    release.delivery.omitLength = optionalFlag(body, "omitLength", false);
    // chunkBytes is read before intervalMs so that an explicit chunk size survives. A 0 left after
    // this block is the value that lets the default below apply.
    if (const auto chunk = optionalInteger(body, "chunkBytes")) {
        if (*chunk < 1) throw HttpError(400, "chunkBytes must be at least 1");
        release.delivery.chunkBytes = static_cast<size_t>(*chunk);
    }
    if (const auto interval = optionalInteger(body, "intervalMs")) {
        if (*interval < 0 || *interval > 60'000) throw HttpError(400, "intervalMs is out of range");
        release.delivery.intervalMs = static_cast<int>(*interval);
        // Pacing needs chunks, so an interval given alone switches to 16 KiB chunks. For example,
        // {"intervalMs":100} yields 16384-byte chunks sent at 100 ms intervals.
        if (release.delivery.chunkBytes == 0) release.delivery.chunkBytes = 16 * 1024;
    }
    return release;
}

// pdfBase64 takes precedence over "none". When neither is given, the label keeps the Generated
// kind set by default.
Label labelFrom(const json& body) {
    Label label;
    if (const auto encoded = optionalText(body, "pdfBase64")) {
        label.kind = LabelKind::Pdf;
        label.pdf = decodedBase64(*encoded, "pdfBase64");
    } else if (optionalFlag(body, "none", false)) {
        label.kind = LabelKind::None;
    }
    return label;
}

void addSeedingRoutes(Router& router, Backend& backend) {
    CloudState& state = backend.state;

    router.add(
        "POST", "/_control/accounts", [&state](const httplib::Request& request, const Params&) {
            // This is the only route that accepts an empty body, so a bare POST creates an account
            // with a default name.
            const json body = parseObject(request.body.empty() ? "{}" : request.body);
            const Account& account = state.createAccount(optionalText(body, "name").value_or(""));
            return jsonReply({{"account", {{"id", account.id}, {"name", account.name}}}});
        });

    router.add("POST", "/_control/pairing-codes",
               [&state](const httplib::Request& request, const Params&) {
                   const json body = parseObject(request.body);
                   return jsonReply(
                       {{"code", state.createPairingCode(requiredText(body, "accountId"),
                                                         optionalText(body, "code"),
                                                         optionalFlag(body, "reusable", false))}});
               });

    router.add(
        "POST", "/_control/devices", [&state](const httplib::Request& request, const Params&) {
            const json body = parseObject(request.body);
            // Seeded devices always get type "desktop". Because the device is created before the
            // bind, an unknown machine id gives 404 after the device already exists.
            Device& device =
                state.createDevice(requiredText(body, "accountId"),
                                   optionalText(body, "name").value_or("seeded device"), "desktop");
            if (const auto machineId = optionalText(body, "machineId"))
                state.bind(device, machineId);
            return jsonReply({{"device", deviceJson(device)}});
        });

    router.add("PATCH", "/_control/devices/([^/]+)",
               [&state](const httplib::Request& request, const Params& params) {
                   const json body = parseObject(request.body);
                   Device& device = state.device(params[0]);
                   // Binding changes only when the key is present, so a PATCH that omits it leaves
                   // the current binding as it is.
                   if (body.contains("boundMachineId"))
                       state.bind(device, optionalText(body, "boundMachineId"));
                   return jsonReply({{"device", deviceJson(device)}});
               });

    router.add("POST", "/_control/revoke",
               [&state](const httplib::Request& request, const Params&) {
                   const json body = parseObject(request.body);
                   size_t revoked = 0;
                   // Exactly one form is used, in this order of priority: token, then device id,
                   // then account id. Any other members are ignored.
                   if (const auto token = optionalText(body, "deviceToken")) {
                       revoked = state.revokeToken(*token);
                   } else if (const auto deviceId = optionalText(body, "deviceId")) {
                       revoked = state.revokeDevice(*deviceId);
                   } else if (const auto accountId = optionalText(body, "accountId")) {
                       revoked = state.revokeAccount(*accountId);
                   } else {
                       throw HttpError(400, "give deviceToken, deviceId or accountId");
                   }
                   return jsonReply({{"revoked", revoked}});
               });

    router.add("POST", "/_control/machines",
               [&state](const httplib::Request& request, const Params&) {
                   const json body = parseObject(request.body);
                   const std::string accountId = requiredText(body, "accountId");
                   std::string name = requiredText(body, "name");
                   std::string format = requiredText(body, "format");
                   const Machine& machine = state.createMachine(
                       accountId, std::move(name), std::move(format), optionalText(body, "id"));
                   return jsonReply({{"machine", machineJson(machine)}});
               });

    router.add("POST", "/_control/items", [&state](const httplib::Request& request, const Params&) {
        const json body = parseObject(request.body);
        const std::string machineId = requiredText(body, "machineId");
        NewItem item;
        item.id = optionalText(body, "id");
        item.filename = requiredText(body, "filename");
        item.status = optionalText(body, "status").value_or("queued");
        item.position = positionFrom(body);
        auto content = contentFrom(body);
        // Without content or size, the bytes are generated from the machine's format.
        // state.machine therefore gives 404 for an unknown machine before addItem runs.
        item.content = content ? std::move(*content)
                               : makeDesignFile(state.machine(machineId).format, item.filename);
        return jsonReply({{"item", itemJson(state.addItem(machineId, std::move(item)))}});
    });

    router.add("PATCH", "/_control/items/([^/]+)",
               [&state](const httplib::Request& request, const Params& params) {
                   const json body = parseObject(request.body);
                   Item& item = state.item(params[0]);
                   if (auto filename = optionalText(body, "filename"))
                       item.filename = std::move(*filename);
                   if (auto status = optionalText(body, "status")) item.status = std::move(*status);
                   if (auto note = optionalText(body, "note")) item.note = std::move(*note);
                   if (auto content = contentFrom(body)) item.content = std::move(*content);
                   // Placement runs only if machineId or position is given. A position alone
                   // reorders the item within its current machine, and a machineId alone moves it
                   // to the end of that machine's queue.
                   const auto machineId = optionalText(body, "machineId");
                   const auto position = positionFrom(body);
                   if (machineId || position)
                       state.placeItem(item, machineId.value_or(item.machineId), position);
                   return jsonReply({{"item", itemJson(item)}});
               });

    router.add("DELETE", "/_control/items/([^/]+)",
               [&state](const httplib::Request&, const Params& params) {
                   state.removeItem(params[0]);
                   return jsonReply(json::object());
               });

    router.add("POST", "/_control/labels/pending",
               [&state](const httplib::Request& request, const Params&) {
                   const json body = parseObject(request.body);
                   const std::string itemId = requiredText(body, "itemId");
                   std::string accountId;
                   if (const auto given = optionalText(body, "accountId")) {
                       accountId = *given;
                   } else {
                       // Without an accountId, the item must exist so that its machine's account
                       // can be found. With one, the item id is taken as given.
                       accountId = state.machine(state.item(itemId).machineId).accountId;
                   }
                   state.addPendingLabel(accountId, itemId, labelFrom(body));
                   return jsonReply({{"ids", state.account(accountId).pendingLabels}});
               });

    router.add(
        "POST", "/_control/updates", [&state](const httplib::Request& request, const Params&) {
            const Release& release = state.publish(releaseFrom(parseObject(request.body)));
            return jsonReply({{"release",
                               {{"id", release.id},
                                {"version", release.version},
                                {"target", release.target},
                                {"arch", release.arch},
                                {"path", "/downloads/" + release.id + "/" + release.filename},
                                {"size", release.package->size()}}}});
        });

    router.add("DELETE", "/_control/updates", [&state](const httplib::Request&, const Params&) {
        state.clearReleases();
        return jsonReply(json::object());
    });

    router.add("POST", "/_control/demo", [&state](const httplib::Request&, const Params&) {
        return jsonReply(demoSeedJson(seedDemo(state)));
    });

    router.add("GET", "/_control/state", [&state](const httplib::Request&, const Params&) {
        return jsonReply(state.snapshot());
    });
}

json eventJson(const EventRecord& event) {
    json value = {{"seq", event.seq},
                  {"at", event.at},
                  {"accountId", event.accountId},
                  {"deviceId", event.deviceId},
                  {"machineId", event.machineId},
                  {"itemId", event.itemId},
                  {"type", event.type}};
    value["note"] = event.note ? json(*event.note) : json(nullptr);
    return value;
}

void addLogRoutes(Router& router, Backend& backend) {
    router.add("GET", "/_control/requests",
               [&backend](const httplib::Request& request, const Params&) {
                   return jsonReply({{"requests", backend.requests.toJson(sinceFrom(request))}});
               });
    router.add("DELETE", "/_control/requests", [&backend](const httplib::Request&, const Params&) {
        backend.requests.clear();
        return jsonReply(json::object());
    });
    router.add("GET", "/_control/events",
               [&backend](const httplib::Request& request, const Params&) {
                   // Keeps events whose sequence number is strictly greater, so passing the last
                   // seen seq returns only newer events.
                   const uint64_t since = sinceFrom(request);
                   json list = json::array();
                   for (const auto& event : backend.state.events()) {
                       if (event.seq > since) list.push_back(eventJson(event));
                   }
                   return jsonReply({{"events", list}});
               });
    router.add("DELETE", "/_control/events", [&backend](const httplib::Request&, const Params&) {
        backend.state.clearEvents();
        return jsonReply(json::object());
    });
    router.add("DELETE", "/_control/logs", [&backend](const httplib::Request&, const Params&) {
        backend.requests.clear();
        backend.state.clearEvents();
        return jsonReply(json::object());
    });
}

void addFaultRoutes(Router& router, Backend& backend) {
    router.add("POST", "/_control/faults",
               [&backend](const httplib::Request& request, const Params&) {
                   const Fault& fault = backend.faults.add(parseObject(request.body));
                   return jsonReply({{"fault", {{"id", fault.id}}}});
               });
    router.add("GET", "/_control/faults", [&backend](const httplib::Request&, const Params&) {
        return jsonReply({{"faults", backend.faults.toJson()}});
    });
    router.add("DELETE", "/_control/faults", [&backend](const httplib::Request&, const Params&) {
        backend.faults.clear();
        // Notifies waiters so that anything waiting on the removed faults looks at the fault list
        // again.
        backend.changed.notify_all();
        return jsonReply(json::object());
    });
    router.add("DELETE", "/_control/faults/([0-9]+)",
               [&backend](const httplib::Request&, const Params& params) {
                   if (!backend.faults.remove(std::stoi(params[0])))
                       throw HttpError(404, "unknown fault " + params[0]);
                   backend.changed.notify_all();
                   return jsonReply(json::object());
               });
}

}  // namespace

void addControlRoutes(Router& router, Backend& backend) {
    addSeedingRoutes(router, backend);
    addLogRoutes(router, backend);
    addFaultRoutes(router, backend);
    // Replacing the state with a default CloudState also resets every id counter and drops the
    // releases and events. Ids such as "a1" and "1001" are therefore issued again after a reset.
    router.add("POST", "/_control/reset", [&backend](const httplib::Request&, const Params&) {
        backend.state = CloudState{};
        backend.requests.clear();
        backend.faults.clear();
        backend.changed.notify_all();
        return jsonReply(json::object());
    });
}

}  // namespace devcloud
