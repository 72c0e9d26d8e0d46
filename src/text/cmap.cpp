/*
 * Looks up the glyph for a code point by walking the encoding records of a raw character-map table
 * and passing each Unicode subtable's offset to a reader for its format. All reads go through one
 * big-endian Reader that returns 0 past the end of the table. A truncated or garbled subtable
 * therefore yields glyph 0, and because 0 also means unmapped, the walk simply moves on to the
 * next subtable.
 */
#include "text/cmap.hpp"

namespace qb::text {

namespace {

// Offsets are 64-bit, so offset plus length cannot wrap for any 32-bit table offset or count.
struct Reader {
    std::span<const uint8_t> b;
    bool has(uint64_t off, uint64_t n) const { return off + n <= b.size(); }
    // An out-of-range read gives 0, which every caller treats as a miss.
    uint32_t u16(uint64_t off) const { return has(off, 2) ? (uint32_t{b[off]} << 8) | b[off + 1] : 0; }
    uint32_t u32(uint64_t off) const {
        return has(off, 4) ? (uint32_t{b[off]} << 24) | (uint32_t{b[off + 1]} << 16) | (uint32_t{b[off + 2]} << 8) |
                                 b[off + 3]
                           : 0;
    }
};

// The 256 glyph bytes follow a 6-byte header; cp 0x41, for example, reads byte t + 6 + 65.
uint32_t format0(const Reader& r, uint64_t t, uint32_t cp) {
    if (cp > 255 || !r.has(t + 6 + cp, 1)) return 0;
    return r.b[t + 6 + cp];
}

// High-byte mapping through a sub-header per first byte (for 16-bit codes).
uint32_t format2(const Reader& r, uint64_t t, uint32_t cp) {
    if (cp > 0xFFFF) return 0;
    const uint32_t hi = cp >> 8, lo = cp & 0xFF;
    uint32_t key;
    // Keys are stored as byte offsets into the 8-byte sub-header array, hence the division by 8; a
    // one-byte code needs key 0, a two-byte code's lead byte a nonzero key.
    if (hi == 0) {
        key = r.u16(t + 6 + lo * 2) / 8;
        if (key != 0) return 0;  // a lead byte, not a character of its own
    } else {
        key = r.u16(t + 6 + hi * 2) / 8;
        if (key == 0) return 0;
    }
    // Sub-headers begin after the 256 two-byte keys, that is 512 bytes after the header.
    const uint64_t sub = t + 6 + 512 + uint64_t{key} * 8;
    if (!r.has(sub, 8)) return 0;
    const uint32_t first = r.u16(sub), count = r.u16(sub + 2);
    const int32_t delta = static_cast<int16_t>(r.u16(sub + 4));
    const uint32_t range_offset = r.u16(sub + 6);
    if (lo < first || lo >= first + count) return 0;
    // The range offset counts from its own field at sub + 6, so the glyph entry is located
    // relative to that field.
    const uint64_t at = sub + 6 + range_offset + (lo - first) * 2;
    const uint32_t g = r.u16(at);
    if (g == 0) return 0;
    // The delta is signed and the sum wraps at 16 bits: g 5 with delta -3 gives 2.
    return static_cast<uint32_t>((static_cast<int32_t>(g) + delta) & 0xFFFF);
}

uint32_t format4(const Reader& r, uint64_t t, uint32_t cp) {
    if (cp > 0xFFFF) return 0;
    // The stored value is twice the segment count; the end codes start at 14, and a 2-byte pad
    // separates them from the start codes.
    const uint32_t segs = r.u16(t + 6) / 2;
    const uint64_t ends = t + 14, starts = ends + segs * 2 + 2, deltas = starts + segs * 2,
                   offsets = deltas + segs * 2;
    // Checking the last of the four arrays also covers the three before it.
    if (!r.has(offsets, segs * 2)) return 0;
    // Binary search for the first segment whose end is >= cp.
    uint32_t lo = 0, hi = segs;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (r.u16(ends + mid * 2) < cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo == segs) return 0;
    const uint32_t start = r.u16(starts + lo * 2);
    if (cp < start) return 0;
    const uint32_t delta = r.u16(deltas + lo * 2), range_offset = r.u16(offsets + lo * 2);
    // The delta is added modulo 65536, so a stored 0xFFFF acts as -1: cp 0x41 maps to glyph 0x40.
    if (range_offset == 0) return (cp + delta) & 0xFFFF;
    // The range offset counts from the address of its own entry, not from the table start.
    const uint64_t at = offsets + lo * 2 + range_offset + (cp - start) * 2;
    const uint32_t g = r.u16(at);
    return g == 0 ? 0 : (g + delta) & 0xFFFF;
}

uint32_t format6(const Reader& r, uint64_t t, uint32_t cp) {
    const uint32_t first = r.u16(t + 6), count = r.u16(t + 8);
    // Comparing cp - first against count avoids overflowing first + count.
    if (cp < first || cp - first >= count) return 0;
    return r.u16(t + 10 + uint64_t{cp - first} * 2);
}

uint32_t format10(const Reader& r, uint64_t t, uint32_t cp) {
    // The header fields here are 32-bit, so the start code sits at 12 and the count at 16, with
    // 16-bit glyphs from 20.
    const uint32_t first = r.u32(t + 12), count = r.u32(t + 16);
    if (cp < first || cp - first >= count) return 0;
    return r.u16(t + 20 + uint64_t{cp - first} * 2);
}

// Sequential (12) or constant (13) groups, sorted by start code.
uint32_t format12_13(const Reader& r, uint64_t t, uint32_t cp, bool constant) {
    const uint32_t groups = r.u32(t + 12);
    const uint64_t base = t + 16;
    // Bounds-checking the whole 12-byte group array once keeps every read in the binary search
    // inside it.
    if (!r.has(base, uint64_t{groups} * 12)) return 0;
    uint32_t lo = 0, hi = groups;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint64_t g = base + uint64_t{mid} * 12;
        if (r.u32(g + 4) < cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo == groups) return 0;
    const uint64_t g = base + uint64_t{lo} * 12;
    const uint32_t start = r.u32(g), glyph = r.u32(g + 8);
    if (cp < start) return 0;
    // Sequential groups step the glyph with the code: start 0x4E00 and glyph 100 give 102 for
    // 0x4E02.
    return constant ? glyph : glyph + (cp - start);
}

}  // namespace

uint32_t cmap_lookup(std::span<const uint8_t> cmap, uint32_t cp) {
    const Reader r{cmap};
    const uint32_t num = r.u16(2);
    for (uint32_t i = 0; i < num; ++i) {
        const uint64_t rec = 4 + uint64_t{i} * 8;
        // Records are contiguous, so once one runs off the end, all later ones do too.
        if (!r.has(rec, 8)) break;
        const uint32_t platform = r.u16(rec), encoding = r.u16(rec + 2), offset = r.u32(rec + 4);
        if (!r.has(offset, 2)) continue;
        const uint32_t format = r.u16(offset);
        const bool unicode = platform == 0 || (platform == 3 && encoding == 1) ||
                             (platform == 3 && encoding == 10 && (format == 12 || format == 13));
        if (!unicode) continue;
        uint32_t g = 0;
        switch (format) {
        case 0: g = format0(r, offset, cp); break;
        case 2: g = format2(r, offset, cp); break;
        case 4: g = format4(r, offset, cp); break;
        case 6: g = format6(r, offset, cp); break;
        case 10: g = format10(r, offset, cp); break;
        case 12: g = format12_13(r, offset, cp, false); break;
        case 13: g = format12_13(r, offset, cp, true); break;
        default: break;  // 8 and 14 never answer
        }
        // A 0 from one subtable does not end the search; the next Unicode subtable gets its turn.
        if (g != 0) return g;
    }
    return 0;
}

}  // namespace qb::text
