#pragma once

#include <condition_variable>
#include <mutex>

#include "cloud_state.hpp"
#include "faults.hpp"
#include "request_log.hpp"

namespace devcloud {

// Everything the routes share, guarded by one mutex: every route runs with it held, and
// only waiting (delays, hangs, slow bodies) happens outside it.
struct Backend {
    std::mutex mutex;
    std::condition_variable changed;  // faults cleared or the server stopping
    bool stopping = false;
    CloudState state;
    RequestLog requests;
    FaultTable faults;
};

}  // namespace devcloud
