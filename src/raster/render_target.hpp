// What every node drawer works on: one cairo context over one tile of the
// raster (a band, or a part of one when the raster is wider or taller than a
// cairo surface may be), the part of it that the current clips leave visible,
// and the per-render cache.
#pragma once

#include <algorithm>

#include <cairo.h>

namespace qb::text {
class GlyphPathCache;
}

namespace qb::raster {

struct RenderCache;

// An axis-aligned box in device pixels of the tile.
struct DeviceBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return !(x0 < x1) || !(y0 < y1); }
    DeviceBox intersect(const DeviceBox& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    DeviceBox expand(double m) const { return {x0 - m, y0 - m, x1 + m, y1 + m}; }
    // True when the closed boxes overlap (touching counts: anti-aliasing may
    // still reach a pixel).
    bool touches(const DeviceBox& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

struct RenderTarget {
    cairo_t* cr = nullptr;
    int width = 0;   // tile size in pixels
    int height = 0;
    // The tile, narrowed by the bounds of the clips in force: geometry that
    // does not reach it cannot change a pixel and is not handed to cairo.
    DeviceBox visible;
    const RenderCache* cache = nullptr;  // only for banded renders
    // Glyph outlines already read during this tile's render; owned by the
    // tile's thread, null when none was set up.
    text::GlyphPathCache* glyphs = nullptr;
};

}  // namespace qb::raster
