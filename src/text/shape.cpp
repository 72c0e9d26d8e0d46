/*
 * UTF-8 and shaping helpers. decode_utf8 and encode_utf8 convert between bytes and scalar values.
 * shape_text runs HarfBuzz over one string, and append_shaped_glyphs turns its output into
 * positioned glyphs in points with y down. The remaining functions inspect text or runs. Cluster
 * values in a run are byte offsets into its text, which is what one_glyph_per_character compares
 * against decode_utf8's offsets.
 */
#include "text/shape.hpp"

#include <algorithm>

#include "text/face.hpp"
#include "util/errors.hpp"

namespace qb::text {

bool is_neutral(uint32_t cp) {
    if (cp <= 0x20 || (cp >= 0x7F && cp <= 0xA0)) return true;  // controls, space, NEL, NBSP
    switch (cp) {
    // Beyond Latin-1, the whitespace code points listed here and the range 0x2000 to 0x200A also
    // count as neutral.
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::vector<DecodedChar> decode_utf8(std::string_view s) {
    std::vector<DecodedChar> out;
    // Each byte yields at most one entry, so the byte count bounds the output.
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        // True when byte i + k exists and has the form 10xxxxxx. A truncated sequence fails this
        // test, and its lead byte becomes U+FFFD.
        auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xE0 && cont(1)) {
            cp = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
            const uint32_t v = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            // Overlong three-byte forms and surrogates stay U+FFFD with len 1, so decoding resumes
            // at the very next byte.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
            const uint32_t v = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                               (p[i + 3] & 0x3F);
            // Lead bytes up to 0xF4 still allow values past 0x10FFFF, so the range is checked
            // again.
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        out.push_back({cp, static_cast<uint32_t>(i), static_cast<uint32_t>(len)});
        i += len;
    }
    return out;
}

std::string encode_utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

GlyphRun shape_text(const FontData& font, std::string_view text, float size) {
    auto pf = parse_font(font);
    if (!pf->valid) throw InternalError("invalid font data");
    // hb_buffer_add_utf8 takes int lengths, so longer text is refused before the cast.
    if (text.size() > 0x7FFFFFFFu) throw ValueError("text too long to shape");

    GlyphRun run;
    run.text.assign(text);
    run.font = font;
    run.size = size;
    if (text.empty()) return run;

    HbBuffer buf(hb_buffer_create());
    // Cluster values are the byte offsets of the characters in `text`.
    hb_buffer_add_utf8(buf.get(), text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    // No segment properties are set, so direction, script and language are guessed from the text
    // itself.
    hb_buffer_guess_segment_properties(buf.get());
    hb_shape(pf->font.get(), buf.get(), nullptr, 0);

    // Example: 12 points on a 1000-unit em gives a scale of 0.012, so an advance of 500 units
    // becomes 6 points.
    append_shaped_glyphs(buf.get(), size / static_cast<float>(pf->upem), 0, run);
    return run;
}

void append_shaped_glyphs(hb_buffer_t* buf, float scale, uint32_t cluster_base, GlyphRun& run) {
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
    // The pen starts at 0 on every call, so positions are relative to the first glyph of this
    // buffer.
    float pen_x = 0, pen_y = 0;
    run.glyphs.reserve(run.glyphs.size() + n);
    for (unsigned i = 0; i < n; ++i) {
        PositionedGlyph g;
        g.x = pen_x + scale * static_cast<float>(pos[i].x_offset);
        // HarfBuzz's y grows upward, and negating it gives the scene's downward y.
        g.y = -(pen_y + scale * static_cast<float>(pos[i].y_offset));
        g.advance = scale * static_cast<float>(pos[i].x_advance);
        g.cluster = info[i].cluster - cluster_base;
        // After shaping, the info codepoint field holds the glyph id.
        g.glyph_id = static_cast<uint16_t>(info[i].codepoint);
        run.glyphs.push_back(g);
        pen_x += scale * static_cast<float>(pos[i].x_advance);
        pen_y += scale * static_cast<float>(pos[i].y_advance);
    }
}

namespace {

void append_unique(std::vector<uint32_t>& out, uint32_t cp) {
    if (std::find(out.begin(), out.end(), cp) == out.end()) out.push_back(cp);
}

}  // namespace

std::vector<uint32_t> missing_glyphs(const FontData& font, std::string_view text) {
    auto pf = parse_font(font);
    std::vector<uint32_t> out;
    for (const DecodedChar& c : decode_utf8(text)) {
        if (is_neutral(c.cp)) continue;
        if (!pf->covers(c.cp)) append_unique(out, c.cp);
    }
    return out;
}

bool one_glyph_per_character(const GlyphRun& run) {
    // HarfBuzz outputs right-to-left glyphs in visual order, so they cannot match the characters
    // one by one.
    if (run.rtl) return false;
    const std::vector<DecodedChar> chars = decode_utf8(run.text);
    if (chars.size() != run.glyphs.size()) return false;
    hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
    for (size_t i = 0; i < chars.size(); ++i) {
        // Matching clusters in order rules out reordered and merged glyphs. A nonzero y rules out
        // raised or lowered ones.
        if (run.glyphs[i].cluster != chars[i].offset || run.glyphs[i].y != 0) return false;
        const auto gc = hb_unicode_general_category(uf, chars[i].cp);
        if (gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
            gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || gc == HB_UNICODE_GENERAL_CATEGORY_FORMAT)
            return false;
    }
    return true;
}

float total_advance(const GlyphRun& run) {
    float sum = 0;
    for (const PositionedGlyph& g : run.glyphs) sum += g.advance;
    return sum;
}

}  // namespace qb::text
