/*
 * Makes random device tokens and pairing codes. Every character is drawn separately from
 * std::random_device through a uniform distribution, so each symbol in the alphabet is equally
 * likely.
 */
#include "random_text.hpp"

#include <random>
#include <string_view>

namespace devcloud {
namespace {

// bound must be at least 1. Each thread keeps its own device.
unsigned randomBelow(unsigned bound) {
    thread_local std::random_device device;
    std::uniform_int_distribution<unsigned> pick(0, bound - 1);
    return pick(device);
}

}  // namespace

std::string randomDeviceToken() {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 64; ++i) token += kHex[randomBelow(16)];
    return token;
}

std::string randomPairingCode() {
    constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int i = 0; i < 8; ++i)
        code += kAlphabet[randomBelow(static_cast<unsigned>(kAlphabet.size()))];
    return code;
}

// Checks shape only. It also accepts the look-alikes that randomPairingCode never produces.
bool isPairingCode(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace devcloud
