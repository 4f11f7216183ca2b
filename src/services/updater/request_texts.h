#pragma once

#include <chrono>
#include <string>

#include "services/http/exchange.h"
#include "services/http/progress_watch.h"
#include "services/updater/update_limits.h"

namespace hw::updater {

// "30 s", "250 ms", "60 min": how long a time-out was, for failure texts.
std::string durationText(std::chrono::milliseconds duration);

// "404 Not Found", or the status alone when the server gave no reason.
std::string statusText(const http::Head& head);

// Why a request was given up: "no progress for 30 s", "less than 1024 bytes/s over 60 s",
// "not finished within 60 min".
std::string stallText(http::ProgressWatch::Stall stall, const UpdateRequestLimits& limits);

}  // namespace hw::updater
