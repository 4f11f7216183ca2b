/*
 * Holds the UTF-8 helpers for text that comes from tools and from the page. The lossy decoder
 * keeps valid sequences byte for byte and replaces each invalid part. The trim strips Unicode
 * white space from both ends, decoding one code point at a time, and relies on its input already
 * being valid, as the lossy decoder's output is.
 */
#include "native/unicode_text.h"

#include <cstdint>

namespace hw::native {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

// Code points with the Unicode White_Space property.
bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence a lead byte starts (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    // Any byte below 0xC0, whether ASCII or a stray continuation byte, counts as one byte, so the
    // trim sees it as a code point of its own.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Joins the payload bits of one whole sequence without checking them; invalid input gives a
// meaningless value.
std::uint32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        case 3:
            return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
        default:
            return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                   (byte(3) & 0x3Fu);
    }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The range the second byte must fall in, by lead byte; no overlong forms, no
        // surrogates, nothing beyond U+10FFFF.
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF keep length 0, so each is replaced on its own.
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (in(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (in(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // valid counts the lead and each continuation byte that fits, stopping at the first misfit
        // or at the end of input. Example: for E2 82 41, 82 is checked and in range, 41 fails, so
        // valid is 2, one U+FFFD replaces E2 82, and 41 is read next.
        std::size_t valid = length == 0 ? 0 : 1;
        for (; valid != 0 && valid < length && i + valid < bytes.size(); ++valid) {
            const auto next = static_cast<unsigned char>(bytes[i + valid]);
            if (!(valid == 1 ? in(next, low, high) : in(next, 0x80, 0xBF))) break;
        }
        if (valid != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text.append(kReplacement);
            i += valid == 0 ? 1 : valid;
        }
    }
    return text;
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length > text.size() || !is_unicode_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace hw::native
