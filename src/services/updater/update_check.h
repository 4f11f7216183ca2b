#pragma once

#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "services/http/session.h"
#include "services/updater/semantic_version.h"
#include "services/updater/update_limits.h"

namespace hw::updater {

// A newer release the update server offers.
struct UpdateOffer {
    std::string version;    // a semantic version above the running one
    QUrl url;               // where the package is
    std::string signature;  // base64 of the package's minisign signature file, unchecked here
};

// No update (an empty optional), the offer, or a failure text.
using CheckOutcome = std::variant<std::optional<UpdateOffer>, std::string>;

// Asks the update server at `endpoint` (the filled endpoint template) whether a version above
// `current` is offered. `done` is called once, on the event loop, never from within this call;
// it is not called when `session` is destroyed first.
void checkForUpdate(http::Session& session, const QUrl& endpoint, const SemanticVersion& current,
                    const UpdateRequestLimits& limits, std::function<void(CheckOutcome)> done);

}  // namespace hw::updater
