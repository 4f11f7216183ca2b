/*
 * Tests AnswerBytes, which keeps byte buffers under ticket strings. hold returns a 32-character
 * ticket, copy reads the bytes and leaves them in place, and take reads and removes them. Entries
 * that go unused for their lifetime are dropped. Times are passed in explicitly, so expiry is
 * checked without waiting.
 */
#include "channel/answer_bytes.h"

#include <gtest/gtest.h>

#include <set>

namespace hw {
namespace {

using namespace std::chrono_literals;

TEST(AnswerBytes, EachIsServedToItsTicketUntilUsedOnce) {
    AnswerBytes held;
    const auto t0 = AnswerBytes::Clock::now();
    const std::string first = held.hold({1, 2, 3}, t0);
    const std::string second = held.hold({}, t0);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);

    // An empty buffer comes back as an empty vector, which is distinct from the nullopt given for
    // an unknown ticket.
    EXPECT_EQ(held.take(second, t0), std::vector<std::uint8_t>{});  // none is not nothing
    EXPECT_EQ(held.copy(first, t0), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(held.copy(first, t0), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(held.take(first, t0), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(held.copy(first, t0), std::nullopt);
    EXPECT_EQ(held.take(first, t0), std::nullopt);
    EXPECT_EQ(held.take("", t0), std::nullopt);
    // A ticket shortened by one character does not match.
    EXPECT_EQ(held.take(first.substr(0, 31), t0), std::nullopt);
    EXPECT_EQ(held.held(), 0u);
}

TEST(AnswerBytes, WhatNobodyFetchesGoesAfterItsLifetime) {
    AnswerBytes held(60s);
    const auto t0 = AnswerBytes::Clock::now();
    const std::string early = held.hold({7}, t0);
    const std::string late = held.hold({8}, t0 + 30s);
    // At exactly t0 + 60 s the early entry has already gone, so the lifetime bound is exclusive;
    // the late entry, held at 30 s, is still there at 89 s.
    EXPECT_EQ(held.copy(early, t0 + 60s), std::nullopt);
    EXPECT_EQ(held.held(), 1u);
    EXPECT_EQ(held.take(late, t0 + 89s), std::vector<std::uint8_t>{8});
}

TEST(AnswerBytes, TicketsDoNotRepeat) {
    AnswerBytes held;
    std::set<std::string> seen;
    // Uses hold without a time argument; 1000 calls must give 1000 distinct tickets.
    for (int i = 0; i < 1000; ++i) seen.insert(held.hold({}));
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace hw
