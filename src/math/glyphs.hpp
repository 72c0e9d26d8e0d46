// Glyphs of formulas: the faces of one math segment, the queries on an
// OpenType MATH face (constants, italic corrections, kerns, size variants),
// the mathematical alphanumeric styles, and the glyph boxes every atom is
// built from (plain, math, styled, big operator, stretched delimiter).
#pragma once

#include <hb-ot.h>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fonts/resolve.hpp"
#include "math/boxes.hpp"
#include "text/face.hpp"

namespace qb::math {

// Glyph bounds in font units, y up.
struct Bounds {
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

enum class Corner : uint8_t { TopRight, TopLeft, BottomRight, BottomLeft };

// One parsed face. A face that fails to parse has no glyphs.
class MathFont {
public:
    MathFont() = default;
    explicit MathFont(const FontData* font);

    bool valid() const { return pf_ && pf_->valid; }
    bool has_math() const { return has_math_; }
    const FontData& data() const { return font_; }
    float scale(float size) const { return size / static_cast<float>(pf_ ? pf_->upem : 1000); }

    // 0 when the face cannot draw `cp`.
    uint32_t glyph(uint32_t cp) const;
    float advance(uint32_t glyph, float size) const;
    std::optional<Bounds> bounds(uint32_t glyph) const;
    // The outline with each point (x, y) written as (dx + s x, dy - s y).
    void outline(Path& out, uint32_t glyph, float size, double dx, double dy) const;
    float italic(uint32_t glyph, float size) const;
    float math_kern(uint32_t glyph, Corner corner, float height, float size) const;
    uint32_t vertical_variant(uint32_t glyph, float height, float size) const;
    // The size variants of `glyph` along one direction, smallest first, with
    // their advances in font units (the glyph itself is usually the first).
    std::vector<hb_ot_math_glyph_variant_t> variants(uint32_t glyph, bool vertical) const;
    // The parts of the glyph assembly of `glyph` (lengths in font units),
    // bottom to top or left to right; empty when it has none.
    std::vector<hb_ot_math_glyph_part_t> assembly(uint32_t glyph, bool vertical) const;
    // The least overlap of two connecting assembly parts, in font units.
    float min_connector_overlap(bool vertical) const;
    // Where an accent over `glyph` attaches, from its origin; half the
    // advance when the face gives none.
    float top_accent(uint32_t glyph, float size) const;
    // The glyph of `cp` with the layout feature `tag` (of the math script)
    // applied; the plain glyph when the feature changes nothing.
    uint32_t feature_glyph(uint32_t cp, hb_tag_t tag) const;
    // Horizontal shift per unit of height of the face's letters (0 upright).
    float slant() const;
    // The face's `ssty` alternate of `glyph` for script (level 1) or
    // scriptscript (level 2) style, or `glyph` when it has none.
    uint32_t script_alternate(uint32_t glyph, int level) const;
    // A MathConstants value scaled to `size` (percentages unscaled).
    float constant(hb_ot_math_constant_t c, float size) const;

private:
    std::optional<Bounds> measure_bounds(uint32_t glyph) const;
    uint32_t find_alternate(uint32_t glyph, int level) const;

    FontData font_;
    std::shared_ptr<const text::ParsedFont> pf_;
    bool has_math_ = false;
    // The GSUB lookups of the `ssty` feature, collected on first use.
    mutable std::optional<std::vector<unsigned>> ssty_;
    // Answers already found for this label: a long formula asks for the
    // same few glyphs again and again, and a CFF glyph's bounds cost a run
    // of its charstring.
    mutable std::unordered_map<uint32_t, std::optional<Bounds>> bounds_;
    mutable std::unordered_map<uint32_t, uint32_t> alternates_;  // glyph x 4 + level
};

// Every face a math segment may draw from, parsed once per segment.
struct MathFaces {
    const fonts::MathFonts* fonts = nullptr;
    std::array<MathFont, 4> body;  // 2 x bold + italic
    MathFont symbol;
    MathFont math;
    MathFont second;  // STIX Two Math beside the math face of the "sans" set

    explicit MathFaces(const fonts::MathFonts& f);

    // A MATH constant at `size`, or fallback x size when the face has no MATH table.
    float constant(hb_ot_math_constant_t c, float size, float fallback) const;
    // Script scale factors (scriptPercentScaleDown, scriptScriptPercentScaleDown).
    float script_scale() const;
    float scriptscript_scale() const;
    float axis(float size) const { return constant(HB_OT_MATH_CONSTANT_AXIS_HEIGHT, size, 0.25f); }
};

// The glyph of `c` in the math face, or in the second math face when only
// that one has it, or the math face's notdef (glyph 0) when neither does.
struct FaceGlyph {
    const MathFont* face;
    uint32_t glyph;
};
FaceGlyph find_math_glyph(const MathFaces& faces, uint32_t c);

// Code point of `c` in the mathematical alphanumeric style `style` (0 to 10);
// characters outside the style's alphabets are unchanged.
uint32_t map_alphanumeric(uint32_t c, int style);

// The box of `glyph` of `face` as one glyph run whose text is `c`: the
// advance, the ink's height and depth, no italic correction.
Layout single_glyph_box(const MathFont& face, uint32_t glyph, uint32_t c, float size);

// The box of a glyph with no character of its own (a size variant, a part,
// a feature's form): its filled outline, the advance, the ink's height and
// depth.
Layout outline_glyph_box(const MathFont& face, uint32_t glyph, float size);

// One glyph run of one glyph at (0, 0) whose text is `c`.
GlyphRun single_glyph_run(const FontData& face, uint32_t glyph, float advance, uint32_t c, float size);

std::optional<Layout> plain_glyph_box(const MathFont& face, uint32_t c, bool italic, float size);
// `level` 1 or 2 takes the math face's script or scriptscript alternate.
Layout math_glyph_box(const MathFaces& faces, uint32_t c, float size, int level = 0);
Layout styled_glyph_box(const MathFaces& faces, uint32_t c, int style, float size, int level = 0);
// Outside display style, `level` 1 or 2 takes the script or scriptscript form.
Layout op_glyph(const MathFaces& faces, uint32_t c, bool display, float size, int level = 0);

}  // namespace qb::math
