/*
 * Seeds one demo workshop account in CloudState and then grows its order list one call at a time.
 * seedDemo creates the account, its pairing code, two machines and five orders, then attaches a
 * blank label to the first machine's oldest queued entry. addDemoOrder reads and increments the
 * seed's ordersAdded counter, so the same DemoSeed has to be passed to every call for names and
 * machines to keep advancing. demoSeedJson leaves that counter out.
 */
#include "demo.hpp"

#include <array>
#include <cctype>

#include "design_file.hpp"

namespace devcloud {
namespace {

constexpr std::array<const char*, 8> kMotifs = {"rose-patch", "club-crest", "monogram", "cap-logo",
                                                "name-tag",   "star-badge", "anchor",   "wreath"};

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

DemoSeed seedDemo(CloudState& state) {
    DemoSeed seed;
    seed.accountId = state.createAccount("Demo workshop").id;
    seed.code = state.createPairingCode(seed.accountId, std::nullopt, true);
    seed.machineIds.push_back(
        state.createMachine(seed.accountId, "Front hoop", "PES", std::nullopt).id);
    seed.machineIds.push_back(
        state.createMachine(seed.accountId, "Cap station", "DST", std::nullopt).id);
    for (int i = 0; i < 5; ++i) addDemoOrder(state, seed);
    // The first order is a kiosk order with a label waiting to be printed.
    const std::string firstOrder = state.machine(seed.machineIds[0]).queue.front();
    state.addPendingLabel(seed.accountId, firstOrder, Label{});
    return seed;
}

const Item& addDemoOrder(CloudState& state, DemoSeed& seed) {
    // n picks the machine as n mod machine count and the motif as n mod 8. For example, n = 2 with
    // two machines gives the first machine and "monogram", so the file is
    // "order-5003-monogram.pes" when that machine's format is PES.
    const int n = seed.ordersAdded++;
    const Machine& machine =
        state.machine(seed.machineIds[static_cast<size_t>(n) % seed.machineIds.size()]);
    const std::string motif = kMotifs[static_cast<size_t>(n) % kMotifs.size()];
    NewItem order;
    order.filename =
        "order-" + std::to_string(5001 + n) + "-" + motif + "." + lowerCase(machine.format);
    order.content = makeDesignFile(machine.format, motif);
    return state.addItem(machine.id, std::move(order));
}

json demoSeedJson(const DemoSeed& seed) {
    return {{"accountId", seed.accountId}, {"code", seed.code}, {"machineIds", seed.machineIds}};
}

}  // namespace devcloud
