#include "native/json_byte_array.h"

#include <bit>
#include <cstring>

namespace hw::native {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_space(const char* p, const char* end) {
    while (p != end && is_json_space(*p)) ++p;
    return p;
}

// One element read from four bytes at once, without a branch on its length: the digits' count
// comes from a bit trick, their value from one multiply-free sum.
struct Element {
    unsigned value;
    unsigned length;  // 0 or 4: not a plain byte (or not sure), read the slow way
};

Element read_element_fast(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    const std::uint32_t x = word ^ 0x30303030u;  // digits become 0-9
    // High bit set in every byte above 9 (the lowest such byte is exact).
    const std::uint32_t non_digit = ((x + 0x76767676u) | x) & 0x80808080u;
    const auto length = static_cast<unsigned>(std::countr_zero(non_digit)) / 8;  // 4 if none
    if (length == 0 || length == 4) return {0, 0};
    const std::uint32_t digits = x & ((1u << (8 * length)) - 1);
    const std::uint32_t aligned = digits << (8 * (3 - length));  // hundreds, tens, ones
    const unsigned value =
        (aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + ((aligned >> 16) & 0xFF);
    if (length > 1 && (digits & 0xFF) == 0) return {0, 0};  // a leading zero
    return {value, length};
}

Element read_element_slow(const char* p, const char* end) {
    if (p == end || !is_digit(*p)) return {0, 0};
    const char* start = p;
    unsigned value = static_cast<unsigned>(*p++ - '0');
    if (value != 0) {
        for (int more = 0; more < 2 && p != end && is_digit(*p); ++more) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
    }
    return {value, static_cast<unsigned>(p - start)};
}

}  // namespace

const char* scan_byte_array(const char* begin, const char* end, std::vector<std::uint8_t>& bytes) {
    // Every element takes at least two characters ("0,") but the last, so this bounds the count.
    const auto length = static_cast<std::size_t>(end - begin);
    std::vector<std::uint8_t> out(length / 2 + 1);
    std::size_t count = 0;

    const char* p = skip_space(begin + 1, end);
    if (p != end && *p == ']') {
        bytes.clear();
        return p + 1;
    }
    for (;;) {
        const Element element = end - p >= 4 ? read_element_fast(p) : read_element_slow(p, end);
        if (element.length == 0 || element.value > 255) return nullptr;
        p += element.length;
        if (p == end) return nullptr;
        // More digits, a fraction or an exponent: not a plain byte.
        if (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E') return nullptr;
        out[count++] = static_cast<std::uint8_t>(element.value);

        if (*p == ',') {
            ++p;
            if (p != end && is_json_space(*p)) p = skip_space(p, end);
            continue;
        }
        p = skip_space(p, end);
        if (p == end) return nullptr;
        if (*p == ']') break;
        if (*p != ',') return nullptr;
        p = skip_space(p + 1, end);
    }
    out.resize(count);
    bytes = std::move(out);
    return p + 1;
}

}  // namespace hw::native
