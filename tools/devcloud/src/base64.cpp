/*
 * Encodes and decodes base64 with the standard 64-character alphabet and '=' padding; sextet()
 * maps one character back to its 6-bit value, or to -1 for any other character.
 */
#include "base64.hpp"

#include <array>
#include <cstdint>

namespace devcloud {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Packs each three bytes into 24 bits and emits four 6-bit characters, padding a one- or two-byte
// tail with '=' to four characters. Example: the single byte 0x4D gives n = 0x4D0000, sextets 19
// and 16, so "TQ==". The output length is (size+2)/3*4.
std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                           (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                           uint32_t{static_cast<uint8_t>(bytes[i + 2])};
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
        if (rest == 2) n |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Shifts 6 bits per character into buffer and emits a byte whenever 8 or more are held; only low
// bits are read, so bits pushed out of the 32 do not matter. White space is skipped. Any letter
// after an '=' is rejected, and so are more than two '=' and a leftover of 6 bits or more, such as
// the lone character in "T". For "TQ==", 12 bits give one byte 0x4D and leave 4 bits.
std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    int padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int value = sextet(c);
        if (value < 0 || padding > 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if (padding > 2 || bits >= 6) return std::nullopt;
    return out;
}

}  // namespace devcloud
