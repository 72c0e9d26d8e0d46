// Glyphs that grow: a character taken to a required height or width through
// the size variants of the MATH table, then its glyph assembly (parts joined
// with extenders repeated as often as needed), as delimiters, radical signs,
// wide accents, braces and arrows need them.
#pragma once

#include <cstdint>

#include "math/glyphs.hpp"
#include "math/segments.hpp"

namespace qb::math {


// A grown glyph with its ink's true top and bottom (y up; both may lie on
// one side of the baseline, where the box's ascent or depth is 0).
struct GrownGlyph {
    Layout box;
    float top = 0, bottom = 0;
    bool found = false;  // some math face has the character
};

// The character `c` at least `length` tall (vertical) or wide (horizontal):
// the first size variant long enough, else the glyph assembly, else the
// longest variant. The box's width is the advance (the assembly's length when
// horizontal), its ascent and depth the ink's extent above and below the
// baseline; a vertical assembly stands on the baseline. The character's own
// glyph is a glyph run whose text is `c`; variants and assembly parts, which
// have no character of their own, are one filled outline. A face without a
// MATH table gives its own glyph. At size level 1 or 2 (script or
// scriptscript) a vertical glyph starts from the face's `ssty` form, which
// serves while it is tall enough; the larger sizes are the character's own.
GrownGlyph grow_glyph(const MathFaces& faces, uint32_t c, bool vertical, float length, float size, int level = 0);

// The largest horizontal form of `c` not wider than `width` (at least the
// character's own glyph), or its glyph assembly when `width` exceeds every
// variant.
GrownGlyph wide_glyph(const MathFaces& faces, uint32_t c, float width, float size);

// A delimiter at least `height` tall, centred on the axis (`axis` above the
// baseline).
Layout axis_delim(const MathFaces& faces, uint32_t c, float height, float axis, float size, int level = 0);

// The radical sign at least `height` tall (ink height plus depth), standing
// on the baseline: place it by its ink's top.
GrownGlyph radical_sign(const MathFaces& faces, float height, float size, int level = 0);

// The height TeX requires of a delimiter around a body of height h and depth
// d: 2 max(h - axis, d + axis), less at most 10% of it and at most half the
// size.
float delimiter_height(float ascent, float depth, float axis, float size);

// \big( and its kin (factors 1, 1.5, 2, 2.5): the delimiter `c` TeX's rule
// asks around an empty box centred on the axis, `factor` times 1.2 times the
// ink height of the face's "(" tall, in a box at least as tall as that empty
// box ('.' leaves only that box).
Layout big_delimiter(const MathFaces& faces, uint32_t c, float factor, float size);

}  // namespace qb::math
