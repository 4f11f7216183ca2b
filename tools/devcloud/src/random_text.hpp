#pragma once

#include <string>

namespace devcloud {

// An opaque bearer token: 32 random bytes as lower-case hex.
std::string randomDeviceToken();
// Eight capital letters and digits, without the look-alikes 0, O, 1 and I so that a code
// read off a screen is typed right.
std::string randomPairingCode();
// True for exactly eight characters from A-Z and 0-9.
bool isPairingCode(const std::string& text);

}  // namespace devcloud
