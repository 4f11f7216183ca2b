#pragma once

#include <chrono>
#include <deque>

namespace hw {

// When the web engine's renderer process ends (killed, out of memory, crashed), the page and
// its synchronisation timer are gone with it: the host loads the page again. A renderer that
// keeps ending is not restarted for ever: past kLimit ends within kWindow the host gives up.
class RendererRecovery {
  public:
    enum class Step { LoadAgain, GiveUp };

    static constexpr int kLimit = 3;
    static constexpr std::chrono::steady_clock::duration kWindow = std::chrono::minutes(5);

    // What to do about a renderer that ended at `now`. Once given up, it stays given up.
    Step rendererEnded(std::chrono::steady_clock::time_point now);

    bool gaveUp() const { return gaveUp_; }

  private:
    std::deque<std::chrono::steady_clock::time_point> ends_;
    bool gaveUp_ = false;
};

}  // namespace hw
