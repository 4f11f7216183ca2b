#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// Bytes of answers (an HTTP body above all) waiting for the page to fetch them from the own
// scheme, where they arrive as an ArrayBuffer: no base64 on either side and no channel
// message whose size the channel handles badly. The host keeps them a while after the page
// fetched them: a design read from the cloud goes straight back to be written, and the page
// then names them by their ticket (a random text only the answer carried) instead of sending
// them back. Used once as an argument; what nobody uses goes after `lifetime`. Thread-safe:
// answers settle on the native worker too.
class AnswerBytes {
  public:
    using Clock = std::chrono::steady_clock;

    explicit AnswerBytes(std::chrono::milliseconds lifetime = std::chrono::minutes(1))
        : lifetime_(lifetime) {}

    // Keeps `bytes`; → the ticket to fetch them by.
    std::string hold(std::vector<std::uint8_t> bytes, Clock::time_point now = Clock::now());
    // A copy of the bytes of `ticket`, which stay; nothing for a ticket unknown, used or
    // expired.
    std::optional<std::vector<std::uint8_t>> copy(std::string_view ticket,
                                                  Clock::time_point now = Clock::now());
    // The bytes of `ticket`, once.
    std::optional<std::vector<std::uint8_t>> take(std::string_view ticket,
                                                  Clock::time_point now = Clock::now());
    std::size_t held() const;

  private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        Clock::time_point expires;
    };
    void dropExpired(Clock::time_point now);

    std::chrono::milliseconds lifetime_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace hw
