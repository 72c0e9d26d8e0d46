// Text shaping: strings into positioned glyphs with HarfBuzz, the coverage
// test, and the fallback walk that splits a string into runs by face.
#pragma once

#include <hb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace qb::text {

// Whitespace and control characters: never "missing", and in text layout
// they stay with the face of the character before them.
bool is_neutral(uint32_t cp);

// Decodes UTF-8 into (scalar value, byte offset) pairs. Malformed bytes, which
// a Python str never produces, decode as U+FFFD one byte at a time.
struct DecodedChar {
    uint32_t cp;
    uint32_t offset;
    uint32_t len;
};
std::vector<DecodedChar> decode_utf8(std::string_view text);

// One run of `text` in one face at `size` points. Throws InternalError
// "invalid font data" when the face does not parse.
GlyphRun shape_text(const FontData& font, std::string_view text, float size);

// Appends the glyphs HarfBuzz left in `buf` to `run`: offsets and advances
// scaled from font units by `scale`, y down, clusters made relative to the
// byte offset `cluster_base`.
void append_shaped_glyphs(hb_buffer_t* buf, float scale, uint32_t cluster_base, GlyphRun& run);

// The non-neutral characters of `text` the face cannot draw, first occurrence
// order, no duplicates. A face that does not parse misses every one.
std::vector<uint32_t> missing_glyphs(const FontData& font, std::string_view text);

// True when the run is left to right and each of its glyphs stands for one
// character, in order, on the baseline, and no character is a mark or a
// format control: glyph by glyph, it reads as its text. Joined, reordered,
// stacked and right-to-left runs are not.
bool one_glyph_per_character(const GlyphRun& run);

// Sum of the glyph advances, accumulated in 32-bit floats.
float total_advance(const GlyphRun& run);

// UTF-8 encoding of one scalar value.
std::string encode_utf8(uint32_t cp);

}  // namespace qb::text
