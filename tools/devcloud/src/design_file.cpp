/*
 * Builds small design files by format. DST gets a complete file: makeDst lists forty 2 mm moves
 * around a square, dstTriplet encodes each one, an end record follows, and dstHeader prepends a
 * 512-byte header counting 41 stitches. Every other format gets its signature bytes, a text line
 * with the name, and 256 bytes from makePatternBytes.
 */
#include "design_file.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace devcloud {
namespace {

// One stitch move in DST's balanced-ternary triplet; dx, dy within ±121 (0.1 mm units).
std::array<unsigned char, 3> dstTriplet(int dx, int dy) {
    // The low two bits of the third byte start set, as in every ordinary DST stitch record.
    std::array<unsigned char, 3> b = {0, 0, 0x03};
    // {weight, byte, bit for +, bit for -} for x and y.
    struct Bit {
        int weight;
        int byte;
        int plus;
        int minus;
    };
    constexpr std::array<Bit, 5> kX = {
        {{81, 2, 2, 3}, {27, 1, 2, 3}, {9, 0, 2, 3}, {3, 1, 0, 1}, {1, 0, 0, 1}}};
    constexpr std::array<Bit, 5> kY = {
        {{81, 2, 5, 4}, {27, 1, 5, 4}, {9, 0, 5, 4}, {3, 1, 7, 6}, {1, 0, 7, 6}}};
    auto encode = [&b](int value, const std::array<Bit, 5>& bits) {
        for (const Bit& bit : bits) {
            // The encoding is greedy balanced ternary from 81 down to 1. For dx = 20: 20 > 13 sets
            // +27 and leaves -7; -7 < -4 sets -9 and leaves 2; 2 > 1 sets +3 and leaves -1; -1 < 0
            // sets -1 and leaves 0. So 20 = 27 - 9 + 3 - 1.
            const int half = (bit.weight - 1) / 2;
            if (value > half) {
                b[static_cast<size_t>(bit.byte)] |= static_cast<unsigned char>(1 << bit.plus);
                value -= bit.weight;
            } else if (value < -half) {
                b[static_cast<size_t>(bit.byte)] |= static_cast<unsigned char>(1 << bit.minus);
                value += bit.weight;
            }
        }
    };
    encode(dx, kX);
    encode(dy, kY);
    return b;
}

std::string dstHeader(const std::string& name, size_t stitches, int extent) {
    char header[512];
    std::snprintf(header, sizeof header,
                  "LA:%-16.16s\rST:%7zu\rCO:%3d\r+X:%5d\r-X:%5d\r+Y:%5d\r-Y:%5d\r"
                  "AX:+%5d\rAY:+%5d\rMX:+%5d\rMY:+%5d\rPD:******\r\x1a",
                  name.c_str(), stitches, 0, extent, 0, extent, 0, 0, 0, 0, 0);
    std::string text(header);
    // Pads the formatted text with spaces to the fixed 512-byte DST header size.
    text.resize(512, ' ');
    return text;
}

std::string makeDst(const std::string& name) {
    // A 20 mm square, stitched in 2 mm steps.
    constexpr int kStep = 20;
    constexpr int kSide = 10;
    std::vector<std::pair<int, int>> moves;
    for (auto [dx, dy] :
         {std::pair{kStep, 0}, std::pair{0, kStep}, std::pair{-kStep, 0}, std::pair{0, -kStep}}) {
        for (int i = 0; i < kSide; ++i) moves.emplace_back(dx, dy);
    }
    std::string body;
    for (auto [dx, dy] : moves) {
        const auto t = dstTriplet(dx, dy);
        body.append(reinterpret_cast<const char*>(t.data()), t.size());
    }
    // The end-of-design record is counted in the header as the 41st stitch.
    body += std::string("\x00\x00\xF3", 3);
    // The extent is 20 × 10 = 200 units (20 mm), given as +X and +Y.
    return dstHeader(name, moves.size() + 1, kStep * kSide) + body;
}

std::string signatureOf(const std::string& format) {
    if (format == "PES") return "#PES0001";
    if (format == "EXP") return std::string("\x80\x04", 2);
    if (format == "JEF") return std::string("\x74\x00\x00\x00", 4);
    if (format == "VP3") return std::string("%vsm%\x00", 6);
    // Unrecognised formats use the format name itself as the leading bytes.
    return format;
}

}  // namespace

std::string makeDesignFile(const std::string& format, const std::string& name) {
    if (format == "DST") return makeDst(name);
    std::string file = signatureOf(format);
    file += "\nstand-in design: " + name + "\n";
    file += makePatternBytes(256);
    return file;
}

std::string makePatternBytes(size_t size) {
    std::string bytes(size, '\0');
    // Byte i is (31i + 7) mod 256, for example 7, 38, 69 and so on.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    return bytes;
}

}  // namespace devcloud
