#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http_json.hpp"

namespace devcloud {

struct Account {
    std::string id;
    std::string name;
    std::vector<std::string> machineIds;  // in creation order: the order the bridge lists them
    std::vector<std::string> deviceIds;
    std::vector<std::string> pendingLabels;  // item ids, in printing order
};

struct Machine {
    std::string id;
    std::string accountId;
    std::string name;
    std::string format;
    std::vector<std::string> queue;  // item ids, in queue order
};

struct Item {
    std::string id;
    std::string machineId;
    std::string filename;
    std::string status;
    std::string note;
    std::string content;
};

struct Device {
    std::string id;
    std::string accountId;
    std::string token;
    std::string name;
    std::string type;
    std::optional<std::string> boundMachineId;
    bool revoked = false;
};

enum class LabelKind { Generated, None, Pdf };

struct Label {
    std::string accountId;
    LabelKind kind = LabelKind::Generated;
    std::string pdf;
};

struct Release {
    std::string id;
    std::string version;
    std::string target;
    std::string arch;
    std::string filename;
    std::shared_ptr<const std::string> package;  // shared with the downloads under way
    std::string signatureBase64;
    std::optional<std::string> notes;
    std::optional<std::string> pubDate;
    Delivery delivery;
};

struct EventRecord {
    uint64_t seq = 0;
    std::string at;
    std::string accountId;
    std::string deviceId;
    std::string machineId;
    std::string itemId;
    std::string type;
    std::optional<std::string> note;
};

struct NewItem {
    std::optional<std::string> id;
    std::string filename;
    std::string status = "queued";
    std::string content;
    std::optional<size_t> position;  // index in the queue; the end when absent
};

// The cloud's records. Not thread-safe: the server serialises every access.
// Operations refuse bad input with HttpError (404 for unknown ids, 400 for bad values).
class CloudState {
  public:
    Account& createAccount(std::string name);
    Account& account(const std::string& id);

    std::string createPairingCode(const std::string& accountId, std::optional<std::string> code,
                                  bool reusable);
    Device& pair(const std::string& code, std::string name, std::string type);

    Device& createDevice(const std::string& accountId, std::string name, std::string type);
    Device& device(const std::string& id);
    // The device holding this token, unless it is unknown or revoked.
    Device* activeDevice(const std::string& token);
    // Revokes the devices that match; returns how many were active.
    size_t revokeToken(const std::string& token);
    size_t revokeDevice(const std::string& deviceId);
    size_t revokeAccount(const std::string& accountId);
    void bind(Device& device, const std::optional<std::string>& machineId);

    Machine& createMachine(const std::string& accountId, std::string name, std::string format,
                           std::optional<std::string> id);
    Machine& machine(const std::string& id);
    Machine* machineInAccount(const std::string& accountId, const std::string& id);

    Item& addItem(const std::string& machineId, NewItem item);
    Item& item(const std::string& id);
    Item* itemInAccount(const std::string& accountId, const std::string& id);
    // Moves an item to another machine's queue and/or position.
    void placeItem(Item& item, const std::string& machineId, std::optional<size_t> position);
    void removeItem(const std::string& id);
    std::vector<const Item*> queueOf(const std::string& machineId) const;

    // "loaded" → status "loaded"; "sewn" → out of the queue; "failed" → status "failed" with the
    // note.
    void applyItemEvent(const Device& device, const std::string& itemId, const std::string& type,
                        const std::optional<std::string>& note);

    void addPendingLabel(const std::string& accountId, const std::string& itemId, Label label);
    const Label* label(const std::string& accountId, const std::string& itemId) const;
    void markLabelPrinted(const Device& device, const std::string& itemId);

    Release& publish(Release release);
    void clearReleases();
    const Release* release(const std::string& id) const;
    // The newest release for target and arch above the current version; nothing when none.
    const Release* newerRelease(const std::string& target, const std::string& arch,
                                const std::string& currentVersion) const;

    const std::vector<EventRecord>& events() const { return events_; }
    void clearEvents() { events_.clear(); }

    json snapshot() const;

    // The workshop records as they must outlive a restart: accounts, pairing codes, devices,
    // machines, orders with their contents, labels and the id counters. Releases, events,
    // the request log and faults belong to one run and are left out.
    json saved() const;
    // Replaces every saved record by those of `saved`; throws std::exception on a malformed one.
    void restore(const json& saved);

  private:
    void recordEvent(const Device& device, const std::string& machineId, const std::string& itemId,
                     const std::string& type, const std::optional<std::string>& note);
    std::string freshItemId();

    std::map<std::string, Account> accounts_;
    std::vector<std::string> accountOrder_;
    std::map<std::string, std::pair<std::string, bool>> pairingCodes_;  // code → account, reusable
    std::map<std::string, Device> devices_;
    std::map<std::string, Machine> machines_;
    std::map<std::string, Item> items_;
    std::map<std::string, Label> labels_;  // keyed by account id + '\n' + item id
    std::vector<Release> releases_;
    std::vector<EventRecord> events_;
    uint64_t nextAccount_ = 1, nextDevice_ = 1, nextMachine_ = 1, nextItem_ = 1001,
             nextRelease_ = 1, nextEvent_ = 1;
};

std::string nowIso8601();

}  // namespace devcloud
