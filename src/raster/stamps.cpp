#include "raster/stamps.hpp"

#include <algorithm>
#include <cmath>

namespace qb::raster {

namespace {

inline uint32_t div255(uint32_t v) { return (v + 127) / 255; }

// Round half away from zero, clamped into int range (positions far off the
// target are culled by the caller's clipping of the tile rectangle anyway).
inline int round_int(double v) {
    const double r = std::round(v);
    if (!(r > -1e9)) return -1000000000;
    if (r > 1e9) return 1000000000;
    return static_cast<int>(r);
}

// The premultiplied channels of one pixel, in word order (byte k = bits 8k..8k+7).
inline uint32_t channel(uint32_t p, int k) { return (p >> (8 * k)) & 0xFF; }

}  // namespace

TilePlacement place_tile(const StampTiles& tiles, float x, float y) {
    auto sub = [](float v) {
        const double f = static_cast<double>(v) - std::floor(static_cast<double>(v));
        int s = static_cast<int>(std::round(f * 8.0));
        return s & 7;  // an offset of 8 eighths is the next whole pixel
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

// Source-over of a premultiplied source s (channels in word order) onto d.
inline uint32_t over(const uint32_t s[4], uint32_t d) {
    const uint32_t inv = 255 - s[3];
    const uint32_t oa = std::min<uint32_t>(255, s[3] + div255(channel(d, 3) * inv));
    uint32_t out = oa << 24;
    for (int k = 0; k < 3; ++k) out |= std::min<uint32_t>(oa, s[k] + div255(channel(d, k) * inv)) << (8 * k);
    return out;
}

// The source of one tile pixel: the tile's own channels, or its coverage
// times the tint.
inline void source(uint32_t t, const uint32_t* tint_c, uint32_t s[4]) {
    if (tint_c) {
        const uint32_t a = div255((t >> 24) * tint_c[3]);
        s[3] = a;
        for (int k = 0; k < 3; ++k) s[k] = div255(a * tint_c[k]);
    } else {
        for (int k = 0; k < 4; ++k) s[k] = channel(t, k);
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

    // The tint's straight channels in word order (alpha in byte 3), and the
    // word an opaque tile pixel becomes under it.
    uint32_t tint_c[4] = {0, 0, 0, 0};
    uint32_t solid[4] = {0, 0, 0, 0};
    uint32_t solid_word = 0;
    if (tint) {
        const uint32_t word = (uint32_t{tint->a} << 24) | (uint32_t{tint->r} << 16) |
                              (uint32_t{tint->g} << 8) | uint32_t{tint->b};
        for (int k = 0; k < 4; ++k) tint_c[k] = channel(word, k);
        source(0xFF000000u, tint_c, solid);
        solid_word = (solid[3] << 24) | (solid[2] << 16) | (solid[1] << 8) | solid[0];
    }
    const uint32_t* tc = tint ? tint_c : nullptr;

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
            auto blend = [&](int from, int to) {
                for (int x = from; x < to; ++x) {
                    const uint32_t t = src_row[x];
                    if ((t >> 24) == 0) continue;
                    uint32_t s[4];
                    source(t, tc, s);
                    dst_row[x] = over(s, dst_row[x]);
                }
            };
            blend(cb, ob);
            if (!tint) {
                std::copy(src_row + ob, src_row + oe, dst_row + ob);
            } else if (solid[3] == 255) {
                std::fill(dst_row + ob, dst_row + oe, solid_word);
            } else {
                for (int x = ob; x < oe; ++x) dst_row[x] = over(solid, dst_row[x]);
            }
            blend(oe, ce);
            continue;
        }
        const uint8_t* mask_row = mask->data + size_t(mr) * mask->stride - mask->x0;
        for (int x = cb; x < ce; ++x) {
            const uint32_t t = src_row[x];
            if ((t >> 24) == 0) continue;
            const uint32_t m = mask_row[x];
            if (m == 0) continue;
            uint32_t s[4];
            source(t, tc, s);
            if (m < 255)
                for (int k = 0; k < 4; ++k) s[k] = div255(s[k] * m);
            dst_row[x] = over(s, dst_row[x]);
        }
    }
}

}  // namespace qb::raster
