#include "native/json_byte_array.h"

namespace hw::native {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* skip_space(const char* p, const char* end) {
    while (p != end && is_json_space(*p)) ++p;
    return p;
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
        if (p == end || !is_digit(*p)) return nullptr;
        unsigned value = static_cast<unsigned>(*p++ - '0');
        if (value != 0) {
            // At most three digits; a fourth means a value above 255 (or a leading zero).
            if (p != end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (p != end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (value > 255 || p == end) return nullptr;
        // A digit after "0", a fraction or an exponent: not a plain byte.
        if (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E') return nullptr;
        out[count++] = static_cast<std::uint8_t>(value);

        if (*p != ',' && *p != ']') p = skip_space(p, end);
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
