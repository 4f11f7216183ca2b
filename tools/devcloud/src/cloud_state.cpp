/*
 * Keeps the cloud's records in ordered maps keyed by id and checks each request against them,
 * throwing HttpError with 404 for unknown ids and 400 for bad values. Each account lists its
 * machines and devices, and each machine lists the item ids of its queue. Every add, move or
 * removal must update both the item map and those id lists, or snapshot() and queueOf() will hit
 * ids that are missing. Ids come from counters that step past any id already taken by an explicit
 * one. Item and label events are added to a log whose sequence numbers only rise.
 */
#include "cloud_state.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "random_text.hpp"
#include "version_order.hpp"

namespace devcloud {
namespace {

// The newline cannot appear in an account id, since those are "a" plus a number. So, for example,
// account "a1" with item "x" and account "a1x" with an empty item id get different keys.
std::string labelKey(const std::string& accountId, const std::string& itemId) {
    return accountId + '\n' + itemId;
}

// Item and machine ids appear as single path segments in routes matched by "([^/]+)", so a '/'
// would make the record unreachable.
void checkId(const std::string& id, const char* what) {
    if (id.empty() || id.find('/') != std::string::npos) {
        throw HttpError(400, std::string(what) + " id must be a non-empty text without '/'");
    }
}

// Treats space, tab, line feed, vertical tab, form feed and carriage return as blanks. A text made
// only of blanks comes back empty, which is how createMachine rejects such names.
std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Removes every copy of the value, so lists that should hold an id once are healed even if it was
// added twice.
template <class T>
void eraseValue(std::vector<T>& values, const T& value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

}  // namespace

// Builds UTC time with milliseconds in the form YYYY-MM-DDTHH:MM:SS.mmmZ. The millisecond part is
// the remainder of the epoch count divided by 1000, so it always has three digits.
std::string nowIso8601() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
    return full;
}

// Account ids are "a1", "a2", and so on. accountOrder_ keeps creation order because the map sorts
// them as text, which would put "a10" before "a2". An empty name becomes "Workshop a1" for the
// first account.
Account& CloudState::createAccount(std::string name) {
    Account account;
    account.id = "a" + std::to_string(nextAccount_++);
    account.name = name.empty() ? "Workshop " + account.id : std::move(name);
    accountOrder_.push_back(account.id);
    return accounts_[account.id] = std::move(account);
}

Account& CloudState::account(const std::string& id) {
    const auto it = accounts_.find(id);
    if (it == accounts_.end()) throw HttpError(404, "unknown account " + id);
    return it->second;
}

// Checks that the account exists first, for a 404. A given code must pass isPairingCode and must
// not be issued already. A generated code is redrawn until it is unused, so the duplicate check
// below can only fail for a given code.
std::string CloudState::createPairingCode(const std::string& accountId,
                                          std::optional<std::string> code, bool reusable) {
    account(accountId);
    if (code && !isPairingCode(*code))
        throw HttpError(400, "a pairing code is eight capital letters and digits");
    std::string value = code ? *code : randomPairingCode();
    while (!code && pairingCodes_.count(value)) value = randomPairingCode();
    if (pairingCodes_.count(value))
        throw HttpError(400, "pairing code " + value + " is already issued");
    pairingCodes_[value] = {accountId, reusable};
    return value;
}

// A one-time code is erased before the device is made, so the same code cannot pair a second
// device. A reusable code stays in the map and can pair any number of devices to its account.
Device& CloudState::pair(const std::string& code, std::string name, std::string type) {
    const auto it = pairingCodes_.find(code);
    if (it == pairingCodes_.end()) throw HttpError(404, "unknown pairing code");
    const std::string accountId = it->second.first;
    if (!it->second.second) pairingCodes_.erase(it);
    return createDevice(accountId, std::move(name), std::move(type));
}

// Device ids are "d" plus a counter. The token is redrawn until no active device holds it, so
// activeDevice can resolve a token to a single device.
Device& CloudState::createDevice(const std::string& accountId, std::string name, std::string type) {
    Account& owner = account(accountId);
    Device device;
    device.id = "d" + std::to_string(nextDevice_++);
    device.accountId = accountId;
    device.name = std::move(name);
    device.type = std::move(type);
    do {
        device.token = randomDeviceToken();
    } while (activeDevice(device.token));
    owner.deviceIds.push_back(device.id);
    return devices_[device.id] = std::move(device);
}

Device& CloudState::device(const std::string& id) {
    const auto it = devices_.find(id);
    if (it == devices_.end()) throw HttpError(404, "unknown device " + id);
    return it->second;
}

// Does a linear scan of all devices. A token whose device has been revoked gives nullptr, just as
// an unknown token does.
Device* CloudState::activeDevice(const std::string& token) {
    for (auto& [id, device] : devices_) {
        if (device.token == token && !device.revoked) return &device;
    }
    return nullptr;
}

// Returns 0 both for an unknown token and for one already revoked, because activeDevice ignores
// revoked devices.
size_t CloudState::revokeToken(const std::string& token) {
    Device* device = activeDevice(token);
    if (!device) return 0;
    device->revoked = true;
    return 1;
}

// Throws 404 for an unknown id. It returns 1 only if the device was active, so revoking it a
// second time counts 0.
size_t CloudState::revokeDevice(const std::string& deviceId) {
    Device& target = device(deviceId);
    const bool wasActive = !target.revoked;
    target.revoked = true;
    return wasActive ? 1 : 0;
}

// Sums the per-device results. For example, with three devices of which one was already revoked,
// the result is 2. It throws 404 for an unknown account.
size_t CloudState::revokeAccount(const std::string& accountId) {
    size_t count = 0;
    for (const auto& id : account(accountId).deviceIds) count += revokeDevice(id);
    return count;
}

// An empty machineId unbinds the device. A given machine must belong to the device's own account;
// a machine of another account is reported as unknown (404), not refused.
void CloudState::bind(Device& target, const std::optional<std::string>& machineId) {
    if (machineId && !machineInAccount(target.accountId, *machineId)) {
        throw HttpError(404, "unknown machine " + *machineId);
    }
    target.boundMachineId = machineId;
}

// The name is trimmed before the empty check, but the format is not trimmed. Generated ids skip
// any id already taken by an explicit one. For example, after an explicit "m1" the counter's first
// attempt "m1" is taken, so the machine gets "m2".
Machine& CloudState::createMachine(const std::string& accountId, std::string name,
                                   std::string format, std::optional<std::string> id) {
    Account& owner = account(accountId);
    name = trimmed(name);
    if (name.empty()) throw HttpError(400, "a machine needs a name");
    if (format.empty()) throw HttpError(400, "a machine needs a format");
    Machine machine;
    if (id) {
        checkId(*id, "machine");
        if (machines_.count(*id)) throw HttpError(400, "machine " + *id + " exists already");
        machine.id = *id;
    } else {
        do {
            machine.id = "m" + std::to_string(nextMachine_++);
        } while (machines_.count(machine.id));
    }
    machine.accountId = accountId;
    machine.name = std::move(name);
    machine.format = std::move(format);
    owner.machineIds.push_back(machine.id);
    return machines_[machine.id] = std::move(machine);
}

Machine& CloudState::machine(const std::string& id) {
    const auto it = machines_.find(id);
    if (it == machines_.end()) throw HttpError(404, "unknown machine " + id);
    return it->second;
}

Machine* CloudState::machineInAccount(const std::string& accountId, const std::string& id) {
    const auto it = machines_.find(id);
    return it != machines_.end() && it->second.accountId == accountId ? &it->second : nullptr;
}

// Ids start at "1001" from the counter. Any number already used as an explicit item id is skipped.
std::string CloudState::freshItemId() {
    std::string id;
    do {
        id = std::to_string(nextItem_++);
    } while (items_.count(id));
    return id;
}

// Checks that the machine exists before the item is stored. Otherwise a 404 from placeItem would
// leave an item that no queue holds.
Item& CloudState::addItem(const std::string& machineId, NewItem fresh) {
    machine(machineId);
    if (fresh.filename.empty()) throw HttpError(400, "an item needs a filename");
    Item item;
    if (fresh.id) {
        checkId(*fresh.id, "item");
        if (items_.count(*fresh.id)) throw HttpError(400, "item " + *fresh.id + " exists already");
        item.id = *fresh.id;
    } else {
        item.id = freshItemId();
    }
    item.filename = std::move(fresh.filename);
    item.status = std::move(fresh.status);
    item.content = std::move(fresh.content);
    // The item must be in items_ before placeItem, which works on the stored object and links its
    // id into the destination queue.
    Item& stored = items_[item.id] = std::move(item);
    placeItem(stored, machineId, fresh.position);
    return stored;
}

Item& CloudState::item(const std::string& id) {
    const auto it = items_.find(id);
    if (it == items_.end()) throw HttpError(404, "unknown item " + id);
    return it->second;
}

// Returns nullptr both for an unknown item and for an item whose machine belongs to another
// account. Callers therefore report one 404 for both cases.
Item* CloudState::itemInAccount(const std::string& accountId, const std::string& id) {
    const auto it = items_.find(id);
    if (it == items_.end() || machine(it->second.machineId).accountId != accountId) return nullptr;
    return &it->second;
}

// The item is taken out of its old queue before the index is clamped, so a move within one machine
// counts positions without the item. For example, moving A in [A,B,C] to position 5 erases A to
// give [B,C], clamps 5 to 2, and yields [B,C,A]. A new item has an empty machineId, so nothing is
// erased for it.
void CloudState::placeItem(Item& target, const std::string& machineId,
                           std::optional<size_t> position) {
    Machine& destination = machine(machineId);
    if (!target.machineId.empty()) eraseValue(machine(target.machineId).queue, target.id);
    target.machineId = machineId;
    const size_t index =
        std::min(position.value_or(destination.queue.size()), destination.queue.size());
    destination.queue.insert(destination.queue.begin() + static_cast<std::ptrdiff_t>(index),
                             target.id);
}

// Only the queue entry and the item go. Any label stored for the same item id stays in labels_.
void CloudState::removeItem(const std::string& id) {
    Item& target = item(id);
    eraseValue(machine(target.machineId).queue, id);
    items_.erase(id);
}

// An unknown machine gives an empty list rather than a 404. items_.at throws if a queue holds an
// id with no item.
std::vector<const Item*> CloudState::queueOf(const std::string& machineId) const {
    std::vector<const Item*> queue;
    const auto it = machines_.find(machineId);
    if (it == machines_.end()) return queue;
    for (const auto& id : it->second.queue) queue.push_back(&items_.at(id));
    return queue;
}

// The type is checked before the item is looked up, so a bad type gives 400 even for an unknown
// item.
void CloudState::applyItemEvent(const Device& sender, const std::string& itemId,
                                const std::string& type, const std::optional<std::string>& note) {
    if (type != "loaded" && type != "sewn" && type != "failed") {
        throw HttpError(400, "event type must be \"loaded\", \"sewn\" or \"failed\"");
    }
    Item* target = itemInAccount(sender.accountId, itemId);
    if (!target) throw HttpError(404, "unknown item " + itemId);
    // The machine id is copied first because "sewn" erases the item, which leaves target dangling,
    // and the event still needs the id.
    const std::string machineId = target->machineId;
    if (type == "sewn") {
        removeItem(itemId);
    } else if (type == "loaded") {
        target->status = "loaded";
    } else {
        target->status = "failed";
        target->note = note.value_or("");
    }
    recordEvent(sender, machineId, itemId, type, note);
}

// The item id is only syntax-checked; the item need not exist. A repeat call replaces the stored
// label and moves the id to the end of the printing order instead of adding it a second time.
void CloudState::addPendingLabel(const std::string& accountId, const std::string& itemId,
                                 Label fresh) {
    Account& owner = account(accountId);
    checkId(itemId, "item");
    fresh.accountId = accountId;
    labels_[labelKey(accountId, itemId)] = std::move(fresh);
    eraseValue(owner.pendingLabels, itemId);
    owner.pendingLabels.push_back(itemId);
}

const Label* CloudState::label(const std::string& accountId, const std::string& itemId) const {
    const auto it = labels_.find(labelKey(accountId, itemId));
    return it == labels_.end() ? nullptr : &it->second;
}

// Accepts an id that has either a stored label or a live item in the sender's account. Removing it
// from the pending list is a no-op when it is not pending. The event's machine is empty when the
// item no longer exists, for example after it was sewn.
void CloudState::markLabelPrinted(const Device& sender, const std::string& itemId) {
    Account& owner = account(sender.accountId);
    if (!label(sender.accountId, itemId) && !itemInAccount(sender.accountId, itemId)) {
        throw HttpError(404, "unknown item " + itemId);
    }
    eraseValue(owner.pendingLabels, itemId);
    const Item* known = itemInAccount(sender.accountId, itemId);
    recordEvent(sender, known ? known->machineId : "", itemId, "labelPrinted", std::nullopt);
}

// A version compared with itself gives no value when the text is not a version, which is how this
// check rejects it. Release ids are "r" plus a counter that clearReleases does not reset, so ids
// are not reused within a run.
Release& CloudState::publish(Release fresh) {
    if (!compareVersions(fresh.version, fresh.version))
        throw HttpError(400, "version must be a semantic version");
    if (fresh.target.empty() || fresh.arch.empty())
        throw HttpError(400, "a release needs a target and an arch");
    fresh.id = "r" + std::to_string(nextRelease_++);
    releases_.push_back(std::move(fresh));
    return releases_.back();
}

void CloudState::clearReleases() { releases_.clear(); }

const Release* CloudState::release(const std::string& id) const {
    for (const auto& candidate : releases_) {
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

const Release* CloudState::newerRelease(const std::string& target, const std::string& arch,
                                        const std::string& currentVersion) const {
    if (!compareVersions(currentVersion, currentVersion))
        throw HttpError(400, "current version is not a version");
    const Release* best = nullptr;
    for (const auto& candidate : releases_) {
        if (candidate.target != target || candidate.arch != arch) continue;
        if (*compareVersions(candidate.version, currentVersion) <= 0) continue;
        // The later of two equal versions wins, so republishing replaces a package.
        if (!best || *compareVersions(candidate.version, best->version) >= 0) best = &candidate;
    }
    return best;
}

void CloudState::recordEvent(const Device& sender, const std::string& machineId,
                             const std::string& itemId, const std::string& type,
                             const std::optional<std::string>& note) {
    events_.push_back(EventRecord{nextEvent_++, nowIso8601(), sender.accountId, sender.id,
                                  machineId, itemId, type, note});
}

// Lists accounts in creation order, and within each account its machines, queues and devices in
// the order of its id lists. Pairing codes are scanned once per account and kept only when they
// belong to it. Item contents appear only as sizes, while device tokens are included in full.
json CloudState::snapshot() const {
    json accounts = json::array();
    for (const auto& accountId : accountOrder_) {
        const Account& owner = accounts_.at(accountId);
        json machines = json::array();
        for (const auto& machineId : owner.machineIds) {
            const Machine& m = machines_.at(machineId);
            json queue = json::array();
            for (const Item* i : queueOf(machineId)) {
                queue.push_back({{"id", i->id},
                                 {"filename", i->filename},
                                 {"status", i->status},
                                 {"note", i->note},
                                 {"size", i->content.size()}});
            }
            machines.push_back(
                {{"id", m.id}, {"name", m.name}, {"format", m.format}, {"queue", queue}});
        }
        json devices = json::array();
        for (const auto& deviceId : owner.deviceIds) {
            const Device& d = devices_.at(deviceId);
            devices.push_back(
                {{"id", d.id},
                 {"name", d.name},
                 {"type", d.type},
                 {"token", d.token},
                 {"boundMachineId", d.boundMachineId ? json(*d.boundMachineId) : json(nullptr)},
                 {"revoked", d.revoked}});
        }
        json codes = json::array();
        for (const auto& [code, owner2] : pairingCodes_) {
            if (owner2.first == accountId)
                codes.push_back({{"code", code}, {"reusable", owner2.second}});
        }
        accounts.push_back({{"id", owner.id},
                            {"name", owner.name},
                            {"machines", machines},
                            {"devices", devices},
                            {"pendingLabels", owner.pendingLabels},
                            {"pairingCodes", codes}});
    }
    json releases = json::array();
    for (const auto& r : releases_) {
        releases.push_back({{"id", r.id},
                            {"version", r.version},
                            {"target", r.target},
                            {"arch", r.arch},
                            {"filename", r.filename},
                            {"size", r.package->size()}});
    }
    return {{"accounts", accounts}, {"releases", releases}};
}

}  // namespace devcloud
