// What every node drawer works on: one tile of the raster (a band, or a part
// of one when the raster is wider or taller than a cairo surface may be), the
// surface being drawn into (the tile, or a group's layer), the clips in
// force, and the per-render cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "raster/coverage.hpp"

namespace qb {
struct Group;
struct TextNode;
}
namespace qb::text {
class GlyphPathCache;
}

namespace qb::raster {

struct RenderCache;
struct TextGlyphIndex;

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

// Boxes of raster pixels keyed by group (see RenderTarget::group_reach).
using GroupReaches = std::unordered_map<const Group*, DeviceBox>;

// Whole pixels [x0, x1) x [y0, y1) of the tile.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    PixelBox intersect(const PixelBox& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// The premultiplied ARGB32 pixels being drawn into: the tile itself, or the
// layer of a group with opacity, which covers tile pixels
// [x0, x0 + width) x [y0, y0 + height).
struct DrawSurface {
    cairo_surface_t* surface = nullptr;
    uint8_t* data = nullptr;
    int stride = 0;  // bytes
    int x0 = 0, y0 = 0, width = 0, height = 0;

    PixelBox box() const { return {x0, y0, x0 + width, y0 + height}; }
    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(data + size_t(y - y0) * size_t(stride)) - x0; }
};

// The coverage mask of the clips in force, one byte per tile pixel, made
// when something first draws through it, so a clipped group that draws
// nothing makes no mask at all. Each mask is its own clip times the mask
// around it (`outer`); a nest of clips makes and drops its chain of masks in
// loops, not by recursion, however deep it is.
class ClipMask {
public:
    // Tile row y has its `width` bytes at bytes + at[y]; rows that are alike
    // (all zero outside the clip, or between a rectangle's top and bottom
    // rows) may share them.
    struct Rows {
        std::vector<uint8_t> bytes;
        std::vector<size_t> at;
        const uint8_t* row(int y) const { return bytes.data() + at[size_t(y)]; }
    };
    // `make` receives the rows of `outer` (null without one).
    using Make = std::function<Rows(const Rows* outer)>;
    ClipMask(Make make, std::shared_ptr<ClipMask> outer) : make_(std::move(make)), outer_(std::move(outer)) {}
    ClipMask(const ClipMask&) = delete;
    ClipMask& operator=(const ClipMask&) = delete;
    ~ClipMask() {
        // Masks only this one holds are taken apart one by one.
        std::shared_ptr<ClipMask> next = std::move(outer_);
        while (next && next.use_count() == 1) next = std::move(next->outer_);
    }

    const Rows& rows() {
        if (!make_) return rows_;
        // The masks not made yet, from this one outwards, are made from the
        // outermost inwards.
        std::vector<ClipMask*> pending;
        for (ClipMask* m = this; m && m->make_; m = m->outer_.get()) pending.push_back(m);
        for (size_t i = pending.size(); i-- > 0;) {
            ClipMask* m = pending[i];
            m->rows_ = m->make_(m->outer_ ? &m->outer_->rows_ : nullptr);
            m->make_ = nullptr;
        }
        return rows_;
    }

private:
    Make make_;
    std::shared_ptr<ClipMask> outer_;
    Rows rows_;
};

struct RenderTarget {
    cairo_t* cr = nullptr;
    int width = 0;  // tile size in pixels
    int height = 0;
    int origin_x = 0;  // the tile's top-left pixel in the raster
    int origin_y = 0;
    double scale = 1;  // raster pixels per point: page anchored paints (hatches) read it
    // The tile, narrowed by the bounds of the clips in force: geometry that
    // does not reach it cannot change a pixel and is not drawn.
    DeviceBox visible;
    // The clips in force, for shapes that are scan-converted here rather than
    // by cairo: whole pixels inside a box, times the coverage of the mask
    // (read through `ClipMask::rows()`) when there is one.
    // cairo's own clip holds the same region for what cairo draws.
    PixelBox clip_box;
    std::shared_ptr<ClipMask> clip_mask;
    DrawSurface surface;
    CoverageRasterizer coverage;
    const RenderCache* cache = nullptr;  // only for banded renders
    // Of every group with opacity, the raster pixels its children can
    // change (made once per render; null or absent: all of them).
    const GroupReaches* group_reach = nullptr;
    // The glyph indexes of the scene's long text nodes, when the raster has
    // several tiles (null or absent: the node's glyphs are all tested).
    const std::unordered_map<const TextNode*, std::unique_ptr<const TextGlyphIndex>>* text_index = nullptr;

    // Sets the target up over a whole ARGB32 image surface of w x h pixels
    // (its pixels `data`, rows `stride` bytes apart) with its context `c`:
    // nothing clipped, everything visible.
    void attach(cairo_t* c, cairo_surface_t* s, uint8_t* data, int stride, int w, int h) {
        cr = c;
        width = w;
        height = h;
        visible = {0, 0, double(w), double(h)};
        clip_box = {0, 0, w, h};
        clip_mask.reset();
        surface = DrawSurface{s, data, stride, 0, 0, w, h};
    }

    // Glyph outlines already read during this tile's render; owned by the
    // tile's thread, null when none was set up.
    text::GlyphPathCache* glyphs = nullptr;
};

}  // namespace qb::raster
