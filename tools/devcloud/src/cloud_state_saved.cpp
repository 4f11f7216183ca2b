/*
 * Turns the workshop records into one JSON document with a format number and back again. Byte
 * contents are stored as base64 so they survive as JSON text. Maps are written in key order;
 * accounts are written in creation order so restore() can rebuild accountOrder_. restore() parses
 * everything into a separate CloudState and only then moves in this run's releases and events and
 * assigns the result. A malformed document therefore throws before any current record is touched.
 */
#include <stdexcept>

#include "base64.hpp"
#include "cloud_state.hpp"

namespace devcloud {
namespace {

// restore() refuses any document whose "format" is not this number, including one that has no
// "format" at all.
constexpr int kSavedFormat = 1;

// Paired with the overload below: an absent value is written as JSON null, and JSON null reads
// back as absent.
json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

std::optional<std::string> optionalText(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

// Invalid base64 raises std::runtime_error rather than HttpError, which matches restore()'s
// promise of a std::exception for a malformed record.
std::string bytesFrom(const json& value) {
    auto bytes = base64Decode(value.get<std::string>());
    if (!bytes) throw std::runtime_error("saved bytes are not base64");
    return std::move(*bytes);
}

// Generated is written explicitly after the switch, so every kind has a name. labelKindFrom maps
// each of the three names back and rejects anything else.
json labelKindName(LabelKind kind) {
    switch (kind) {
        case LabelKind::None: return "none";
        case LabelKind::Pdf: return "pdf";
        case LabelKind::Generated: break;
    }
    return "generated";
}

LabelKind labelKindFrom(const std::string& name) {
    if (name == "none") return LabelKind::None;
    if (name == "pdf") return LabelKind::Pdf;
    if (name == "generated") return LabelKind::Generated;
    throw std::runtime_error("unknown label kind " + name);
}

}  // namespace

// Releases, events and their counters are not written. Label keys are saved as they stand, with
// the account id, a newline and the item id.
json CloudState::saved() const {
    json accounts = json::array();
    for (const auto& id : accountOrder_) {
        const Account& a = accounts_.at(id);
        accounts.push_back({{"id", a.id},
                            {"name", a.name},
                            {"machineIds", a.machineIds},
                            {"deviceIds", a.deviceIds},
                            {"pendingLabels", a.pendingLabels}});
    }
    json codes = json::array();
    for (const auto& [code, owner] : pairingCodes_)
        codes.push_back({{"code", code}, {"accountId", owner.first}, {"reusable", owner.second}});
    json devices = json::array();
    for (const auto& [id, d] : devices_) {
        devices.push_back({{"id", d.id},
                           {"accountId", d.accountId},
                           {"token", d.token},
                           {"name", d.name},
                           {"type", d.type},
                           {"boundMachineId", optionalText(d.boundMachineId)},
                           {"revoked", d.revoked}});
    }
    json machines = json::array();
    for (const auto& [id, m] : machines_) {
        machines.push_back({{"id", m.id},
                            {"accountId", m.accountId},
                            {"name", m.name},
                            {"format", m.format},
                            {"queue", m.queue}});
    }
    json items = json::array();
    for (const auto& [id, i] : items_) {
        items.push_back({{"id", i.id},
                         {"machineId", i.machineId},
                         {"filename", i.filename},
                         {"status", i.status},
                         {"note", i.note},
                         {"content", base64Encode(i.content)}});
    }
    json labels = json::array();
    for (const auto& [key, l] : labels_) {
        labels.push_back({{"key", key},
                          {"accountId", l.accountId},
                          {"kind", labelKindName(l.kind)},
                          {"pdf", base64Encode(l.pdf)}});
    }
    return {{"format", kSavedFormat},
            {"accounts", accounts},
            {"pairingCodes", codes},
            {"devices", devices},
            {"machines", machines},
            {"items", items},
            {"labels", labels},
            {"next",
             {{"account", nextAccount_},
              {"device", nextDevice_},
              {"machine", nextMachine_},
              {"item", nextItem_}}}};
}

// A missing key or a value of the wrong JSON type throws from at() or from the conversion. Because
// this happens while only the local copy is filled, the current state survives a failed restore.
void CloudState::restore(const json& saved) {
    if (saved.value("format", 0) != kSavedFormat)
        throw std::runtime_error("not a saved cloud state of this version");
    // Cross-references such as queue ids or device bindings are taken as given and are not checked
    // against each other here.
    CloudState fresh;
    for (const auto& a : saved.at("accounts")) {
        Account account{a.at("id"), a.at("name"), a.at("machineIds"), a.at("deviceIds"),
                        a.at("pendingLabels")};
        fresh.accountOrder_.push_back(account.id);
        fresh.accounts_[account.id] = std::move(account);
    }
    for (const auto& c : saved.at("pairingCodes"))
        fresh.pairingCodes_[c.at("code")] = {c.at("accountId"), c.at("reusable")};
    for (const auto& d : saved.at("devices")) {
        Device device{d.at("id"),   d.at("accountId"), d.at("token"),
                      d.at("name"), d.at("type"),      optionalText(d.at("boundMachineId")),
                      d.at("revoked")};
        fresh.devices_[device.id] = std::move(device);
    }
    for (const auto& m : saved.at("machines")) {
        Machine machine{m.at("id"), m.at("accountId"), m.at("name"), m.at("format"), m.at("queue")};
        fresh.machines_[machine.id] = std::move(machine);
    }
    for (const auto& i : saved.at("items")) {
        Item item{i.at("id"),     i.at("machineId"), i.at("filename"),
                  i.at("status"), i.at("note"),      bytesFrom(i.at("content"))};
        fresh.items_[item.id] = std::move(item);
    }
    for (const auto& l : saved.at("labels")) {
        fresh.labels_[l.at("key")] =
            Label{l.at("accountId"), labelKindFrom(l.at("kind")), bytesFrom(l.at("pdf"))};
    }
    // The counters are restored rather than recomputed, so ids issued after a restore continue
    // where the saved run left off.
    const json& next = saved.at("next");
    fresh.nextAccount_ = next.at("account");
    fresh.nextDevice_ = next.at("device");
    fresh.nextMachine_ = next.at("machine");
    fresh.nextItem_ = next.at("item");
    // Releases and events stay this run's.
    fresh.releases_ = std::move(releases_);
    fresh.events_ = std::move(events_);
    // The release and event counters carry over with their lists, so release ids and event
    // sequence numbers keep rising across a restore.
    fresh.nextRelease_ = nextRelease_;
    fresh.nextEvent_ = nextEvent_;
    *this = std::move(fresh);
}

}  // namespace devcloud
