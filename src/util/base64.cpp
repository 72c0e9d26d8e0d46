/*
 * Appends the standard padded base64 of a byte block to a string: the string grows once to its
 * final length, then full three-byte groups and a one- or two-byte tail are written through a raw
 * pointer.
 */
#include "util/base64.hpp"

namespace qb {

void append_base64(std::string& out, const uint8_t* data, size_t len) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const size_t start = out.size();
    // Four characters per started group of three bytes: len 4 gives (4 + 2) / 3 * 4 = 8.
    out.resize(start + (len + 2) / 3 * 4);
    char* p = out.data() + start;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // A one-byte tail ends in two '=', a two-byte tail in one.
    if (i < len) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (i + 1 < len) v |= uint32_t{data[i + 1]} << 8;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        *p++ = '=';
    }
}

}  // namespace qb
