// Colormap tables from colour stops, interpolated in a chosen colour space.
#pragma once

#include "color/registry.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace qb::color {

enum class InterpSpace : uint8_t { Oklab, Lab, Linear, Srgb };

struct ColorStop {
    double position;
    uint32_t rgb;  // packed sRGB byte triple
};

// "srgb", "linear", "lab"; every other name (including "oklab") is Oklab.
InterpSpace parse_interp_space(std::string_view name);

// 256 entries at t = k / 255. Stops are sorted stably by position in IEEE
// total order; two stops at one position make a hard edge. No stops is a
// broken invariant of the caller (InternalError).
Table table_from_stops(std::span<const ColorStop> stops, InterpSpace space);

// The draw-ready RGBA lookup table: entry i is (r_i, g_i, b_i, alpha byte),
// the alpha byte being round(255 x alpha clamped to [0, 1]) (NaN gives 0).
// A table of any length other than 256 raises ValueError.
std::vector<uint8_t> rgba_lut(std::span<const uint32_t> table, double alpha);

}  // namespace qb::color
