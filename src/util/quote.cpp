#include "util/quote.hpp"

#include <cstdint>

namespace qb {

namespace {

void append_hex(std::string& out, uint32_t cp) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
        const uint32_t d = (cp >> shift) & 0xF;
        if (d == 0 && !started && shift > 0) continue;
        started = true;
        out += digits[d];
    }
    out += '}';
}

}  // namespace

std::string quoted_debug(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Decode one UTF-8 sequence (the boundary hands over valid UTF-8);
        // C1 control characters are two-byte sequences starting 0xC2.
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto c2 = static_cast<unsigned char>(s[i + 1]);
            if (c2 >= 0x80 && c2 <= 0x9F) {
                append_hex(out, c2);
                i += 2;
                continue;
            }
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                append_hex(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace qb
