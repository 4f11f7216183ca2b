#include "services/updater/first_start.h"

namespace hw::updater {

// The system's installer replaces the program in place: there is no previous folder to put
// back, so a new version's first start is not watched.
FirstStartReport::FirstStartReport() = default;

void FirstStartReport::reportHealthy() {}

FirstStartReport& firstStartReport() {
    static FirstStartReport report;
    return report;
}

FirstStartOutcome superviseFirstStart(const std::filesystem::path&,
                                      const std::vector<std::string>&, std::chrono::milliseconds,
                                      const InstanceLockHandover&) {
    return {false, "not watched on this system"};
}

}  // namespace hw::updater
