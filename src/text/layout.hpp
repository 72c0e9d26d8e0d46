// One text layout for every back end: a label is itemised into runs by bidi
// embedding level (FriBiDi), by script (HarfBuzz's Unicode data, UAX #24
// rules for Common and Inherited characters and paired brackets) and by face
// (the caller's face, then a host face found by coverage, then the fixed
// chain); each run is shaped with its direction, script and language set, and
// the runs are put in display order (UAX #9 rules L1 and L2). The result is
// the list of positioned runs that raster, SVG, PDF and the math typesetter
// all read; none of them shapes or reorders again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace qb::text {

enum class Direction : uint8_t { Auto, Ltr, Rtl };

// "auto", "ltr" or "rtl"; anything else raises ValueError naming the value.
Direction parse_direction(std::string_view name);

// A host face that has `cp`, chosen for text of `script` (a HarfBuzz script
// tag); nullopt when the host has none. Provided by the font layer.
using HostFallback = std::optional<FontData> (*)(uint32_t script, uint32_t cp);

struct LayoutFaces {
    const FontData* primary = nullptr;
    const std::vector<FontData>* chain = nullptr;  // tried after the host search; may be null
    HostFallback host = nullptr;                   // may be null: no host search
};

// The runs of `text` at `size` points in display order, laid end to end from
// x = 0. Never empty: an empty text gives one run without glyphs.
std::vector<GlyphRun> layout_text(const LayoutFaces& faces, float size, std::string_view text, Direction dir);

// The bidi resolution of a sequence of scalar values, for the conformance
// test: paragraph level, the level of every character after rule L1 (-1 for
// the characters rule X9 removes), and the display order of the characters
// that are not removed, as indexes into `cps`.
struct BidiResult {
    int paragraph_level = 0;
    std::vector<int> levels;
    std::vector<int> order;
};
BidiResult bidi_resolve(const std::vector<uint32_t>& cps, Direction dir);

// Rule L2 on a sequence of levels: the display order of the indexes.
std::vector<int> visual_order(const std::vector<uint8_t>& levels);

}  // namespace qb::text
