// Accents and the constructions around a base: accent glyphs of the math
// face placed by their top accent attachments and lowered onto the base as
// far as accentBaseHeight allows, wide accents and arrows grown to the
// base's width, dotless letters and flattened accents, rules over and under
// a base, braces with their labels, and extensible arrows with labels.
#pragma once

#include <optional>

#include "math/items.hpp"

namespace qb::math {

// `accent` over (or, for \underline, under) `base`, set at `size`.
Layout accent_box(const MathFaces& f, Layout&& base, Accent accent, float size);

// \overbrace (U+23DE) or \underbrace (U+23DF) of `arg`: a big operator whose
// scripts go above and below.
Item brace_item(Engine& e, Range arg, uint32_t brace, const MathState& st);

// \xrightarrow (U+2192) or \xleftarrow (U+2190): the arrow grown to its
// labels, `above` over it and `below` under it; a relation.
Item xarrow_item(Engine& e, std::optional<Range> below, Range above, uint32_t arrow, const MathState& st);

}  // namespace qb::math
