/*
 * Turns formula characters into laid-out glyph boxes, reading plain text faces and OpenType MATH
 * faces through HarfBuzz. MathFont wraps one parsed face, answers metric queries in font units
 * scaled by size/upem, and caches bounds and script alternates in mutable maps, so const queries
 * still fill them. MathFaces groups the body, symbol, math and second faces of a segment. The box
 * builders pick a face and glyph in a fixed order (styled: body face, symbol face, math face;
 * math: math face, then second), then turn the glyph into a Layout with its ink height, depth,
 * italic correction and kerning reference.
 */
#include "math/glyphs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <hb-ot.h>
#include <hb.h>

#include "text/outline.hpp"
#include "text/shape.hpp"

namespace qb::math {

MathFont::MathFont(const FontData* font) {
    // A null font leaves pf_ empty, so valid() is false and every query returns 0, empty or the
    // glyph unchanged.
    if (!font) return;
    font_ = *font;
    pf_ = text::parse_font(font_);
    has_math_ = pf_->valid && hb_ot_math_has_data(pf_->face.get());
}

uint32_t MathFont::glyph(uint32_t cp) const {
    if (!valid()) return 0;
    hb_codepoint_t g = 0;
    if (!hb_font_get_nominal_glyph(pf_->font.get(), cp, &g)) return 0;
    // Ids above 16 bits count as missing, the same as no glyph, because glyph runs store them as
    // uint16_t.
    return g > 0xFFFF ? 0 : g;
}

float MathFont::advance(uint32_t glyph, float size) const {
    if (!valid()) return 0;
    return static_cast<float>(hb_font_get_glyph_h_advance(pf_->font.get(), glyph)) * scale(size);
}

std::optional<Bounds> MathFont::bounds(uint32_t glyph) const {
    if (!valid()) return std::nullopt;
    if (const auto it = bounds_.find(glyph); it != bounds_.end()) return it->second;
    // The miss is cached as well, so a glyph with no ink is measured only once.
    return bounds_[glyph] = measure_bounds(glyph);
}

std::optional<Bounds> MathFont::measure_bounds(uint32_t glyph) const {
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(pf_->font.get(), glyph, &e)) return std::nullopt;
    // A glyph with no ink, such as a space, has no bounds; callers then leave ascent and depth at
    // 0 or use a zero Bounds.
    if (e.width == 0 && e.height == 0) return std::nullopt;
    const float x0 = static_cast<float>(e.x_bearing), x1 = static_cast<float>(e.x_bearing + e.width);
    // HarfBuzz gives y_bearing as the top and a negative height, so y1 is the top; min and max put
    // both axes in order whatever the signs.
    const float y1 = static_cast<float>(e.y_bearing), y0 = static_cast<float>(e.y_bearing + e.height);
    return Bounds{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Appends to `out` and does not clear it, so several glyphs can share one Path.
void MathFont::outline(Path& out, uint32_t glyph, float size, double dx, double dy) const {
    if (!valid()) return;
    Path p = text::glyph_path(font_, static_cast<uint16_t>(glyph), size);
    out.verbs.insert(out.verbs.end(), p.verbs.begin(), p.verbs.end());
    for (const Point& pt : p.points) out.points.push_back({pt.x + dx, pt.y + dy});
}

float MathFont::italic(uint32_t glyph, float size) const {
    if (!has_math_) return 0;
    return static_cast<float>(hb_ot_math_get_glyph_italics_correction(pf_->font.get(), glyph)) * scale(size);
}

float MathFont::math_kern(uint32_t glyph, Corner corner, float height, float size) const {
    if (!has_math_) return 0;
    const float s = scale(size);
    // Heights are compared in font units. With s = 0.01, a height of 3 becomes 300 units.
    const float h = height / s;
    const auto kern = static_cast<hb_ot_math_kern_t>(static_cast<int>(corner));
    // The kern of the first correction height above h; the last entry (no
    // height of its own) covers everything above the last height.
    hb_ot_math_kern_entry_t buf[16];
    float last = 0;
    for (unsigned start = 0;;) {
        unsigned n = 16;
        hb_ot_math_get_glyph_kernings(pf_->font.get(), glyph, kern, start, &n, buf);
        // Reached once every page has been read: the kern of the last entry seen is used, or 0
        // when the glyph has no kern table for that corner.
        if (n == 0) return last * s;
        for (unsigned i = 0; i < n; ++i) {
            last = static_cast<float>(buf[i].kern_value);
            // Example: entries (height 100, kern 10), (200, 20), (none, 30) and h = 150. The first
            // entry does not pass 150; the second does, so 20 is returned. A NaN height returns
            // the first entry's kern.
            if (static_cast<float>(buf[i].max_correction_height) > h || !(h == h)) return last * s;
        }
        start += n;
    }
}

// Takes the first variant at least `height` tall, else the tallest one listed. With no variants
// (no MATH table) it returns `glyph` itself.
uint32_t MathFont::vertical_variant(uint32_t glyph, float height, float size) const {
    const float s = scale(size);
    uint32_t last = glyph;
    for (const hb_ot_math_glyph_variant_t& v : variants(glyph, true)) {
        last = v.glyph;
        if (static_cast<float>(v.advance) * s >= height) break;
    }
    return last;
}

namespace {

// Reads a paged HarfBuzz list in one go.
template <class T, class Get>
std::vector<T> read_all(Get get) {
    // `get` fills up to *n items from `start` and returns the full count. Example: 40 items are
    // read as 32, then 8, and the loop stops at start 40.
    std::vector<T> out;
    T buf[32];
    for (unsigned start = 0;;) {
        unsigned n = 32;
        const unsigned total = get(start, &n, buf);
        out.insert(out.end(), buf, buf + n);
        start += n;
        // An empty page also stops the loop, so a shrinking or zero total cannot make it spin
        // forever.
        if (n == 0 || start >= total) return out;
    }
}

hb_direction_t direction(bool vertical) { return vertical ? HB_DIRECTION_TTB : HB_DIRECTION_LTR; }

}  // namespace

std::vector<hb_ot_math_glyph_variant_t> MathFont::variants(uint32_t glyph, bool vertical) const {
    if (!has_math_) return {};
    hb_font_t* f = pf_->font.get();
    auto out = read_all<hb_ot_math_glyph_variant_t>([&](unsigned start, unsigned* n, auto* buf) {
        return hb_ot_math_get_glyph_variants(f, glyph, direction(vertical), start, n, buf);
    });
    // Glyph ids travel as 16 bits in glyph runs.
    std::erase_if(out, [](const auto& v) { return v.glyph > 0xFFFF; });
    return out;
}

std::vector<hb_ot_math_glyph_part_t> MathFont::assembly(uint32_t glyph, bool vertical) const {
    if (!has_math_) return {};
    hb_font_t* f = pf_->font.get();
    auto out = read_all<hb_ot_math_glyph_part_t>([&](unsigned start, unsigned* n, auto* buf) {
        return hb_ot_math_get_glyph_assembly(f, glyph, direction(vertical), start, n, buf, nullptr);
    });
    // One wide part drops the whole assembly, unlike variants, so callers get either every part or
    // none.
    for (const auto& p : out)
        if (p.glyph > 0xFFFF) return {};
    return out;
}

float MathFont::min_connector_overlap(bool vertical) const {
    if (!has_math_) return 0;
    return static_cast<float>(hb_ot_math_get_min_connector_overlap(pf_->font.get(), direction(vertical)));
}

float MathFont::top_accent(uint32_t glyph, float size) const {
    if (!valid()) return 0;
    // A text face has no attachment table, so the accent is centred over the advance.
    if (!has_math_) return advance(glyph, size) / 2;
    return static_cast<float>(hb_ot_math_get_glyph_top_accent_attachment(pf_->font.get(), glyph)) * scale(size);
}

uint32_t MathFont::feature_glyph(uint32_t cp, hb_tag_t tag) const {
    if (!valid()) return 0;
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_codepoints(buf, &cp, 1, 0, 1);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    // Math faces register these features for the math script only.
    hb_buffer_set_script(buf, HB_SCRIPT_MATH);
    // Start 0 and end (unsigned)-1 turn the feature on over the whole buffer.
    const hb_feature_t feature{tag, 1, 0, static_cast<unsigned>(-1)};
    hb_shape(pf_->font.get(), buf, &feature, 1);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    // The shaped glyph is taken only when shaping yields exactly one glyph that fits 16 bits;
    // otherwise the nominal glyph is used. It is read before the buffer is destroyed, because
    // `info` points into the buffer.
    const uint32_t g = n == 1 && info[0].codepoint <= 0xFFFF ? info[0].codepoint : glyph(cp);
    hb_buffer_destroy(buf);
    return g;
}

float MathFont::slant() const {
    if (!valid()) return 0;
    return hb_style_get_value(pf_->font.get(), HB_STYLE_TAG_SLANT_RATIO);
}

uint32_t MathFont::script_alternate(uint32_t glyph, int level) const {
    // Levels above 2 are clamped to 2. Level 0, or a face without MATH, returns the glyph
    // uncached.
    if (!has_math_ || level <= 0) return glyph;
    // Example: glyph 10 at level 1 gives key 41; levels 2 and 3 both give key 42.
    const uint32_t key = glyph * 4 + static_cast<uint32_t>(std::min(level, 2));
    if (const auto it = alternates_.find(key); it != alternates_.end()) return it->second;
    return alternates_[key] = find_alternate(glyph, std::min(level, 2));
}

uint32_t MathFont::find_alternate(uint32_t glyph, int level) const {
    hb_face_t* face = pf_->face.get();
    // The `ssty` lookups are collected once per face, the first time any alternate is asked for.
    if (!ssty_) {
        ssty_.emplace();
        const hb_tag_t features[] = {HB_TAG('s', 's', 't', 'y'), HB_TAG_NONE};
        hb_set_t* set = hb_set_create();
        hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, features, set);
        for (hb_codepoint_t i = HB_SET_VALUE_INVALID; hb_set_next(set, &i);) ssty_->push_back(i);
        hb_set_destroy(set);
    }
    for (unsigned lookup : *ssty_) {
        hb_codepoint_t alt[2];
        unsigned n = 2;
        // Lookups are tried in the set's order, and the first one that has alternates for this
        // glyph decides.
        if (hb_ot_layout_lookup_get_glyph_alternates(face, lookup, glyph, 0, &n, alt) == 0 || n == 0) continue;
        // The first alternate serves script style, the second (where there is one) scriptscript.
        const hb_codepoint_t g = alt[std::min<unsigned>(static_cast<unsigned>(level), n) - 1];
        // A wide alternate falls back to the original glyph, not to the next lookup.
        return g > 0xFFFF ? glyph : g;
    }
    return glyph;
}

float MathFont::constant(hb_ot_math_constant_t c, float size) const {
    if (!has_math_) return 0;
    const float v = static_cast<float>(hb_ot_math_get_constant(pf_->font.get(), c));
    switch (c) {
    // These three are percentages, so they are returned as read, with no size scaling.
    case HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN:
    case HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN:
    case HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT: return v;
    default: return v * scale(size);
    }
}

// body[i] is parsed from f.body[i], so the index is 2 x bold + italic (0 regular, 3 bold italic).
MathFaces::MathFaces(const fonts::MathFonts& f)
    : fonts(&f),
      body{MathFont(f.body[0]), MathFont(f.body[1]), MathFont(f.body[2]), MathFont(f.body[3])},
      symbol(f.symbol),
      math(f.math),
      second(f.stix) {}

float MathFaces::constant(hb_ot_math_constant_t c, float size, float fallback) const {
    // Fallbacks are fractions of the size. Example: axis(20) without MATH is 0.25 x 20 = 5.
    return math.has_math() ? math.constant(c, size) : fallback * size;
}

float MathFaces::script_scale() const {
    const float p = math.constant(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN, 1);
    // Without MATH, constant returns 0, so the 0.7 fallback applies; it also covers a face that
    // stores 0.
    return p > 0 ? p / 100.0f : 0.7f;
}

float MathFaces::scriptscript_scale() const {
    const float p = math.constant(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN, 1);
    return p > 0 ? p / 100.0f : 0.5f;
}

namespace {

struct Alphabet {
    // A zero start means the characters of that group keep their own code points in that style.
    uint32_t upper, lower, digit;  // 0: unchanged
};

// Indexed by style; the exceptions are the Letterlike Symbols standing in for
// reserved code points of the Mathematical Alphanumeric Symbols block.
constexpr Alphabet kAlphabets[11] = {
    {0x1D434, 0x1D44E, 0},        {0, 0, 0},
    {0x1D400, 0x1D41A, 0x1D7CE},  {0x1D434, 0x1D44E, 0},
    {0x1D468, 0x1D482, 0},        {0x1D538, 0x1D552, 0x1D7D8},
    {0x1D49C, 0x1D4B6, 0},        {0x1D504, 0x1D51E, 0},
    {0x1D5A0, 0x1D5BA, 0x1D7E2},  {0x1D5D4, 0x1D5EE, 0x1D7EC},
    {0x1D670, 0x1D68A, 0x1D7F6},
};

struct Exception {
    uint8_t style;
    char c;
    uint32_t cp;
};
// Checked before the alphabet arithmetic, so each of these letters takes the listed code point
// instead of its computed slot.
constexpr Exception kExceptions[] = {
    {0, 'h', 0x210E}, {3, 'h', 0x210E},
    {5, 'C', 0x2102}, {5, 'H', 0x210D}, {5, 'N', 0x2115}, {5, 'P', 0x2119}, {5, 'Q', 0x211A},
    {5, 'R', 0x211D}, {5, 'Z', 0x2124},
    {6, 'B', 0x212C}, {6, 'E', 0x2130}, {6, 'F', 0x2131}, {6, 'H', 0x210B}, {6, 'I', 0x2110},
    {6, 'L', 0x2112}, {6, 'M', 0x2133}, {6, 'R', 0x211B}, {6, 'e', 0x212F}, {6, 'g', 0x210A},
    {6, 'o', 0x2134},
    {7, 'C', 0x212D}, {7, 'H', 0x210C}, {7, 'I', 0x2111}, {7, 'R', 0x211C}, {7, 'Z', 0x2128},
};

bool latin_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool lower_greek(uint32_t c) { return c >= 0x03B1 && c <= 0x03C9; }
// 1 to 6 for the variant forms of lowercase Greek in the order of the math
// alphabets (epsilon, theta, kappa, phi, rho and pi symbols), else 0.
uint32_t var_greek_index(uint32_t c) {
    switch (c) {
    case 0x03F5: return 1;
    case 0x03D1: return 2;
    case 0x03F0: return 3;
    case 0x03D5: return 4;
    case 0x03F1: return 5;
    case 0x03D6: return 6;
    default: return 0;
    }
}
// Capitals alpha to omega, lowercase, and the six variant forms numbered by var_greek_index.
bool greek_letter(uint32_t c) {
    return (c >= 0x0391 && c <= 0x03A9) || lower_greek(c) || c == 0x03D1 || c == 0x03D5 || c == 0x03D6 ||
           c == 0x03F0 || c == 0x03F1 || c == 0x03F5;
}
bool letter(uint32_t c) { return latin_letter(c) || greek_letter(c); }

// Letters, digits and common signs the body face draws under the "sans" set.
// Primes are not among them: a text face's prime is a small mark made for
// feet and minutes, the math face's is drawn to stand as a superscript.
bool body_candidate(uint32_t c) {
    // Decides only which face is tried first; styled_glyph_box still uses the math face when the
    // body face lacks the glyph.
    if (letter(c) || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '%': case '\'': case '(': case ')': case '+': case ',': case '.': case '/': case ':':
    case ';': case '<': case '=': case '>': case '?': case '[': case '\\': case ']': case '|':
    case 0x00AC: case 0x00B0: case 0x00B1: case 0x00B7: case 0x00D7: case 0x00F7:
    case 0x2026: case 0x2190: case 0x2192: case 0x2194:
    case 0x2202: case 0x2212: case 0x221E: case 0x2248: case 0x2260: case 0x2261: case 0x2264: case 0x2265:
        return true;
    default: return false;
    }
}

// A big operator or delimiter centred on the math axis, in its own glyph or a
// taller size variant; `height` < 0 keeps the character's own glyph.
Layout axis_glyph(const MathFaces& faces, uint32_t c, bool sized, float height, float axis, float size,
                  bool kernable, int level) {
    // When neither face has the character this is the math face's glyph 0, drawn as its notdef.
    const auto [face, found] = find_math_glyph(faces, c);
    // A script form is the character's glyph at that size: it is drawn as
    // the character, with its own italic correction and kerns.
    const uint32_t own = sized ? found : face->script_alternate(found, level);
    const uint32_t g = sized ? face->vertical_variant(own, height, size) : own;
    const float s = face->scale(size);
    const Bounds b = face->bounds(g).value_or(Bounds{});
    // Moves the centre of the ink onto the axis. Example: ink from -100 to 700 units, s = 0.01,
    // axis 2.5: centre 3, shift 0.5, ascent 6.5, depth 1.5, and the centre sits at 2.5.
    const float shift = (b.y_min + b.y_max) / 2 * s - axis;
    Layout box;
    box.width = face->advance(g, size);
    box.ascent = std::max(0.0f, b.y_max * s - shift);
    box.depth = std::max(0.0f, shift - b.y_min * s);
    // A run only when no size variant replaced the glyph, so the run's text `c` matches the glyph
    // drawn.
    const bool as_run = g == own;
    if (as_run) {
        box.draws.push_back(glyph_draw(single_glyph_run(face->data(), g, box.width, c, size), 0, shift));
    } else {
        // Size variants have no character of their own: drawn as a shape.
        Path p;
        face->outline(p, g, size, 0, shift);
        box.draws.push_back(fill_draw(std::move(p)));
    }
    if (kernable) {
        box.italic = face->italic(g, size);
        // Corner kerns apply only to a run from the main math face, and they refer to the unsized
        // glyph `own`.
        box.first = box.last = GlyphRef{as_run && face == &faces.math, static_cast<uint16_t>(own), size};
    }
    return box;
}

}  // namespace

uint32_t map_alphanumeric(uint32_t c, int style) {
    // A style outside 0 to 10 leaves every character unchanged.
    if (style < 0 || style > 10) return c;
    for (const Exception& e : kExceptions)
        if (e.style == style && static_cast<uint32_t>(e.c) == c) return e.cp;
    const Alphabet& a = kAlphabets[style];
    if (c >= 'A' && c <= 'Z') return a.upper ? a.upper + (c - 'A') : c;
    if (c >= 'a' && c <= 'z') return a.lower ? a.lower + (c - 'a') : c;
    if (c >= '0' && c <= '9') return a.digit ? a.digit + (c - '0') : c;
    if (style == kDefault || style == kItalic || style == kBoldItalic) {
        // Lowercase Greek and its variant forms in (bold) math italic; bold
        // capitals upright, as TeX sets \boldsymbol.
        const uint32_t italic = style == kBoldItalic ? 0x1D736 : 0x1D6FC;
        // Example: beta (U+03B2) maps to 0x1D6FC + 1 = 0x1D6FD in math italic.
        if (lower_greek(c)) return italic + (c - 0x03B1);
        if (const uint32_t k = var_greek_index(c)) return italic + 0x19 + k;
        // Bold italic turns capital Greek into the upright bold capitals, not the bold italic
        // ones.
        if (style == kBoldItalic && c >= 0x0391 && c <= 0x03A9) return 0x1D6A8 + (c - 0x0391);
    }
    return c;
}

Layout single_glyph_box(const MathFont& face, uint32_t glyph, uint32_t c, float size) {
    Layout box;
    const float s = face.scale(size);
    box.width = face.advance(glyph, size);
    // With no bounds (empty ink), ascent and depth stay 0 while the advance still counts.
    if (auto b = face.bounds(glyph)) {
        box.ascent = std::max(0.0f, b->y_max * s);
        box.depth = std::max(0.0f, -b->y_min * s);
    }
    box.draws.push_back(glyph_draw(single_glyph_run(face.data(), glyph, box.width, c, size)));
    return box;
}

Layout outline_glyph_box(const MathFont& face, uint32_t glyph, float size) {
    Layout box;
    box.width = face.advance(glyph, size);
    Path p;
    face.outline(p, glyph, size, 0, 0);
    box.draws.push_back(fill_draw(std::move(p)));
    if (auto b = face.bounds(glyph)) {
        box.ascent = std::max(0.0f, b->y_max * face.scale(size));
        box.depth = std::max(0.0f, -b->y_min * face.scale(size));
    }
    return box;
}

GlyphRun single_glyph_run(const FontData& face, uint32_t glyph, float advance, uint32_t c, float size) {
    GlyphRun run;
    // The advance is put on the glyph, so the run measures as wide as the box.
    run.glyphs.push_back(PositionedGlyph{0, 0, advance, 0, static_cast<uint16_t>(glyph)});
    run.text = text::encode_utf8(c);
    run.font = face;
    run.size = size;
    return run;
}

std::optional<Layout> plain_glyph_box(const MathFont& face, uint32_t c, bool italic, float size) {
    const uint32_t g = face.glyph(c);
    // A missing glyph yields no box, which lets callers fall back to another face.
    if (g == 0) return std::nullopt;
    Layout box = single_glyph_box(face, g, c, size);
    // Marked not kernable; `&face` records which text face drew it.
    box.first = box.last = GlyphRef{false, static_cast<uint16_t>(g), size, &face};
    if (italic) {
        // A text face has no italic corrections of its own: a slanted glyph
        // whose ink reaches past its advance gets the overhang and a hundredth
        // of an em of air, as TeX's OpenType loader gives it.
        if (auto b = face.bounds(g)) {
            // Example: x_max 600 units, s = 0.01, width 5: overhang 1, so at size 10 the italic
            // correction is 1 + 0.1 = 1.1.
            const float overhang = b->x_max * face.scale(size) - box.width;
            box.italic = overhang > 0 ? overhang + 0.01f * size : 0.0f;
        }
    }
    return box;
}

FaceGlyph find_math_glyph(const MathFaces& faces, uint32_t c) {
    // The math face is preferred; the second face is used only for characters the math face lacks.
    if (const uint32_t g = faces.math.glyph(c)) return {&faces.math, g};
    if (const uint32_t g = faces.second.glyph(c)) return {&faces.second, g};
    return {&faces.math, 0};
}

Layout math_glyph_box(const MathFaces& faces, uint32_t c, float size, int level) {
    const auto [face, own] = find_math_glyph(faces, c);
    const uint32_t g = face->script_alternate(own, level);
    Layout box = single_glyph_box(*face, g, c, size);
    box.italic = face->italic(g, size);
    // Unlike axis_glyph, the reference keeps the script alternate g, and it is kernable only when
    // it comes from the main math face.
    box.first = box.last = GlyphRef{face == &faces.math, static_cast<uint16_t>(g), size};
    return box;
}

Layout styled_glyph_box(const MathFaces& faces, uint32_t c, int style, float size, int level) {
    const fonts::MathFonts& f = *faces.fonts;
    // In this mode every character goes through the alphanumeric mapping to the math faces, and
    // the body faces are never used.
    if (f.stix_mode) return math_glyph_box(faces, map_alphanumeric(c, style), size, level);
    if (style <= kBoldItalic && body_candidate(c)) {
        bool bold = f.bold, italic = true;
        switch (style) {
        case kRoman: italic = f.italic; break;
        case kBold: bold = true; italic = false; break;
        case kBoldItalic: bold = italic = true; break;
        // In the default style Latin letters and lowercase Greek, variants included, are italic,
        // while capital Greek stays upright.
        default: italic = latin_letter(c) || lower_greek(c) || var_greek_index(c) != 0; break;
        }
        // Digits and signs are always upright, whatever the style asks for.
        if (!letter(c)) italic = false;
        if (auto box = plain_glyph_box(faces.body[2 * bold + italic], c, italic, size)) return std::move(*box);
        const uint32_t m = map_alphanumeric(c, style);
        // The symbol face is tried only when the math face also lacks the mapped character;
        // otherwise the math face draws it, as notdef when nothing has it.
        if (faces.math.glyph(m) == 0)
            if (auto box = plain_glyph_box(faces.symbol, c, false, size)) return std::move(*box);
        return math_glyph_box(faces, m, size, level);
    }
    // Other symbols come from the math face, drawn to match its operators
    // and delimiters; the symbol face fills in only what it lacks.
    const uint32_t m = map_alphanumeric(c, style);
    // Only unmapped non-letters missing from the math face reach the symbol face; mapped letters
    // always go to the math faces.
    if (m == c && !letter(c) && faces.math.glyph(c) == 0) {
        if (auto box = plain_glyph_box(faces.symbol, c, false, size)) return std::move(*box);
    }
    return math_glyph_box(faces, m, size, level);
}

Layout op_glyph(const MathFaces& faces, uint32_t c, bool display, float size, int level) {
    const float axis = faces.axis(size);
    // Without MATH the minimum is 0, and variants are empty, so the operator keeps its own glyph.
    const float min_height = faces.constant(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT, size, 0);
    // In display style the script level is ignored and the size variant is chosen; otherwise the
    // glyph is the plain or script form at its own height.
    return axis_glyph(faces, c, display, min_height, axis, size, true, display ? 0 : level);
}

}  // namespace qb::math
