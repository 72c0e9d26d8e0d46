#include "raster/stamps.hpp"

#include <algorithm>
#include <cmath>

namespace qb::raster {

namespace {

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

// Round half away from zero, without a library call (std::round is one on
// baseline x86-64 and dominated the per-marker cost), clamped into int range;
// positions far off the target are culled by the blit's clipping anyway.
inline int round_int(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (v > 1e9) return 1000000000;
    const auto i = static_cast<int64_t>(v);  // toward zero, exact
    const double f = v - static_cast<double>(i);
    return static_cast<int>(i + (f >= 0.5) - (f <= -0.5));
}

inline double floor_of(double v) {
    const auto i = static_cast<int64_t>(v);
    return static_cast<double>(i - (v < static_cast<double>(i)));
}

}  // namespace

TilePlacement place_tile(const StampTiles& tiles, float x, float y) {
    // Offsets in eighths of a pixel; 8 eighths is the next whole pixel.
    auto sub = [](float v) {
        const double f = static_cast<double>(v) - floor_of(v);  // exact, in [0, 1)
        const double e = f * 8.0;                                // exact
        const int s = static_cast<int>(e);
        return (s + (e - s >= 0.5)) & 7;
    };
    TilePlacement p;
    const int sx = sub(x), sy = sub(y);
    p.index = sy * 8 + sx;
    p.px = round_int(static_cast<double>(x) - tiles.ox - sx / 8.0);
    p.py = round_int(static_cast<double>(y) - tiles.oy - sy / 8.0);
    return p;
}

void index_tile_rows(Tile& tile, int width, int height) {
    tile.row_begin.assign(height, 0);
    tile.row_end.assign(height, 0);
    tile.opaque_begin.assign(height, 0);
    tile.opaque_end.assign(height, 0);
    for (int r = 0; r < height; ++r) {
        const uint32_t* row = tile.pixels.data() + size_t(r) * width;
        int b = 0, e = width;
        while (b < e && (row[b] >> 24) == 0) ++b;
        while (e > b && (row[e - 1] >> 24) == 0) --e;
        tile.row_begin[r] = static_cast<uint16_t>(b);
        tile.row_end[r] = static_cast<uint16_t>(e);
        // The longest run of opaque pixels; it is one run for convex stamps.
        int best_b = b, best_e = b;
        for (int x = b; x < e;) {
            if ((row[x] >> 24) != 255) {
                ++x;
                continue;
            }
            int y = x;
            while (y < e && (row[y] >> 24) == 255) ++y;
            if (y - x > best_e - best_b) best_b = x, best_e = y;
            x = y;
        }
        tile.opaque_begin[r] = static_cast<uint16_t>(best_b);
        tile.opaque_end[r] = static_cast<uint16_t>(best_e);
    }
}

void index_mask_rows(const CoverageMask& mask, std::vector<int>& begin, std::vector<int>& end) {
    begin.assign(mask.height, 0);
    end.assign(mask.height, 0);
    for (int r = 0; r < mask.height; ++r) {
        const uint8_t* row = mask.data + size_t(r) * mask.stride;
        int b = 0, e = mask.width;
        while (b < e && row[b] != 255) ++b;
        while (e > b && row[e - 1] != 255) --e;
        bool one_run = true;
        for (int x = b; x < e && one_run; ++x) one_run = row[x] == 255;
        if (one_run && b < e) {
            begin[r] = mask.x0 + b;
            end[r] = mask.x0 + e;
        }
    }
}

namespace {

// x * f / 255 for two 8-bit lanes at once (0x00XX00YY), each rounded as
// (v + 127) / 255: for products of two bytes, ((v + 128) + ((v + 128) >> 8)) >> 8
// is that same quotient (v / 255 is never exactly half-way), and the lanes
// cannot carry into each other (255 * 255 + 128 < 65536).
inline uint32_t mul_lanes(uint32_t lanes, uint32_t f) {
    const uint32_t t = lanes * f + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// All four channels of a pixel times f / 255.
inline uint32_t scale(uint32_t p, uint32_t f) {
    return mul_lanes(p & 0x00FF00FFu, f) | (mul_lanes((p >> 8) & 0x00FF00FFu, f) << 8);
}

// Source-over of premultiplied pixels: out = s + d * (255 - sa) / 255 per
// channel. With premultiplied inputs no channel exceeds the alpha, so every
// sum stays within its byte (alpha: sa + da * (255 - sa) / 255 <= 255, colour
// likewise below the alpha) and the caps at 255 and at the alpha never bind.
inline uint32_t over(uint32_t s, uint32_t d) { return s + scale(d, 255 - (s >> 24)); }

// The source of one tile pixel under a tint: the tile's coverage times the
// tint's alpha, then the tint's straight colour premultiplied by that.
inline uint32_t tinted(uint32_t t, uint32_t tint_word) {
    const uint32_t a = div255((t >> 24) * (tint_word >> 24));
    return scale(tint_word | 0xFF000000u, a);
}

}  // namespace

namespace {

// The rows of one blit, with the tint's presence fixed at compile time so the
// per-pixel loops carry no test for it.
template <bool Tinted>
void blit_rows(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px, int py, int x0, int y0,
               int x1, int y1, const CoverageMask* mask, uint32_t tint_word) {
    const uint32_t solid = Tinted ? tinted(0xFF000000u, tint_word) : 0;
    auto source = [&](uint32_t t) { return Tinted ? tinted(t, tint_word) : t; };
    for (int y = y0; y < y1; ++y) {
        const int tr = y - py;
        const int cb = std::max(x0, px + tile.row_begin[tr]);
        const int ce = std::min(x1, px + tile.row_end[tr]);
        if (cb >= ce) continue;
        const uint32_t* src_row = tile.pixels.data() + size_t(tr) * tiles.width - px;
        uint32_t* dst_row = target.data + size_t(y) * target.stride;
        const int mr = mask ? y - mask->y0 : 0;
        const bool full = !mask || (mask->full_begin && cb >= mask->full_begin[mr] && ce <= mask->full_end[mr]);
        if (full) {
            // Unmasked: the opaque run is a plain store, the rest blends.
            const int ob = std::clamp(px + int(tile.opaque_begin[tr]), cb, ce);
            const int oe = std::clamp(px + int(tile.opaque_end[tr]), ob, ce);
            for (int x = cb; x < ob; ++x) {
                const uint32_t t = src_row[x];
                if ((t >> 24) != 0) dst_row[x] = over(source(t), dst_row[x]);
            }
            if (!Tinted) {
                std::copy(src_row + ob, src_row + oe, dst_row + ob);
            } else if ((solid >> 24) == 255) {
                std::fill(dst_row + ob, dst_row + oe, solid);
            } else {
                for (int x = ob; x < oe; ++x) dst_row[x] = over(solid, dst_row[x]);
            }
            for (int x = oe; x < ce; ++x) {
                const uint32_t t = src_row[x];
                if ((t >> 24) != 0) dst_row[x] = over(source(t), dst_row[x]);
            }
            continue;
        }
        const uint8_t* mask_row = mask->data + size_t(mr) * mask->stride - mask->x0;
        for (int x = cb; x < ce; ++x) {
            const uint32_t t = src_row[x];
            if ((t >> 24) == 0) continue;
            const uint32_t m = mask_row[x];
            if (m == 0) continue;
            uint32_t src = source(t);
            if (m < 255) src = scale(src, m);
            dst_row[x] = over(src, dst_row[x]);
        }
    }
}

}  // namespace

void blit_tile(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px, int py,
               const CoverageMask* mask, const Tint* tint) {
    // The part of the tile inside the target (and inside the mask's rectangle).
    int x0 = std::max(px, 0), y0 = std::max(py, 0);
    int x1 = std::min(px + tiles.width, target.width), y1 = std::min(py + tiles.height, target.height);
    if (mask) {
        x0 = std::max(x0, mask->x0);
        y0 = std::max(y0, mask->y0);
        x1 = std::min(x1, mask->x0 + mask->width);
        y1 = std::min(y1, mask->y0 + mask->height);
    }
    if (x0 >= x1 || y0 >= y1) return;
    if (tint) {
        // The tint as a straight-alpha word (alpha in the top byte).
        const uint32_t word = (uint32_t{tint->a} << 24) | (uint32_t{tint->r} << 16) | (uint32_t{tint->g} << 8) |
                              uint32_t{tint->b};
        blit_rows<true>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, word);
    } else {
        blit_rows<false>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, 0);
    }
}

}  // namespace qb::raster
