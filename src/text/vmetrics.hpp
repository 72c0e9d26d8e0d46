// Vertical metrics and decoration placement of a face, from its own tables,
// read once per font buffer and kept in a small process-wide cache.
#pragma once

#include <cstddef>

#include "scene/scene.hpp"

namespace qb::text {

// Unscaled values in font design units (y up).
struct RawVMetrics {
    float units_per_em = 1000;
    float ascender = 0;
    float descender = 0;
    float line_gap = 0;
    float underline_position = 0;
    float underline_thickness = 0;
    float strikeout_position = 0;
    float strikeout_thickness = 0;
};

// Points at a size, in scene orientation (y down): descent and
// underline_offset positive below the baseline, strikeout_offset negative.
struct VMetrics {
    float ascent = 0;
    float descent = 0;
    float line_gap = 0;
    float underline_offset = 0;
    float underline_thickness = 0;
    float strikeout_offset = 0;
    float strikeout_thickness = 0;
};

// Throws InternalError "invalid font data" when the face does not parse.
VMetrics font_vmetrics(const FontData& font, float size);

}  // namespace qb::text
