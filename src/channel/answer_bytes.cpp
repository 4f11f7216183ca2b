/*
 * Keeps byte buffers under random tickets in a map behind one mutex; hold, copy and take each lock
 * it and first sweep out expired entries, so no entry is served after its expiry.
 */
#include "channel/answer_bytes.h"

#include <QRandomGenerator>
#include <array>

namespace hw {
namespace {

// 128 random bits as hexadecimal: a page cannot guess another answer's ticket.
std::string newTicket() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string ticket;
    for (const quint32 word : words) {
        // Eight hex digits per word, most significant first: 0x0000abcd gives 0000abcd, so four
        // words make 32 characters.
        for (int shift = 28; shift >= 0; shift -= 4) ticket += kHex[(word >> shift) & 0xf];
    }
    return ticket;
}

}  // namespace

std::string AnswerBytes::hold(std::vector<std::uint8_t> bytes, Clock::time_point now) {
    // Made before the lock, so the random generator is not called while holding it.
    std::string ticket = newTicket();
    const std::lock_guard lock(mutex_);
    dropExpired(now);
    // Example: held at t with the one-minute lifetime, it expires at t+60s, and the sweep's <=
    // drops it from that instant.
    entries_.emplace(ticket, Entry{std::move(bytes), now + lifetime_});
    return ticket;
}

std::optional<std::vector<std::uint8_t>> AnswerBytes::copy(std::string_view ticket,
                                                           Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    dropExpired(now);
    const auto found = entries_.find(ticket);
    if (found == entries_.end()) return std::nullopt;
    return found->second.bytes;
}

std::optional<std::vector<std::uint8_t>> AnswerBytes::take(std::string_view ticket,
                                                           Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    dropExpired(now);
    const auto found = entries_.find(ticket);
    if (found == entries_.end()) return std::nullopt;
    auto bytes = std::move(found->second.bytes);
    entries_.erase(found);
    return bytes;
}

// No sweep here: expired entries are counted until the next hold, copy or take.
std::size_t AnswerBytes::held() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void AnswerBytes::dropExpired(Clock::time_point now) {
    std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace hw
