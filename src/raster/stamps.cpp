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
    for (int r = 0; r < height; ++r) {
        const uint32_t* row = tile.pixels.data() + size_t(r) * width;
        int b = 0, e = width;
        while (b < e && (row[b] >> 24) == 0) ++b;
        while (e > b && (row[e - 1] >> 24) == 0) --e;
        tile.row_begin[r] = static_cast<uint16_t>(b);
        tile.row_end[r] = static_cast<uint16_t>(e);
    }
}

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

    // The tint as premultiplied channels in word order (alpha in byte 3).
    uint32_t tint_c[4] = {0, 0, 0, 0};
    if (tint) {
        const uint32_t word = (uint32_t{tint->a} << 24) | (uint32_t{tint->r} << 16) |
                              (uint32_t{tint->g} << 8) | uint32_t{tint->b};
        for (int k = 0; k < 4; ++k) tint_c[k] = channel(word, k);
    }

    for (int y = y0; y < y1; ++y) {
        const int tr = y - py;
        const int cb = std::max(x0, px + tile.row_begin[tr]);
        const int ce = std::min(x1, px + tile.row_end[tr]);
        if (cb >= ce) continue;
        const uint32_t* src_row = tile.pixels.data() + size_t(tr) * tiles.width - px;
        uint32_t* dst_row = target.data + size_t(y) * target.stride;
        const uint8_t* mask_row = mask ? mask->data + size_t(y - mask->y0) * mask->stride - mask->x0 : nullptr;
        for (int x = cb; x < ce; ++x) {
            const uint32_t t = src_row[x];
            const uint32_t ta = t >> 24;
            if (ta == 0) continue;
            const uint32_t m = mask_row ? mask_row[x] : 255;
            if (m == 0) continue;
            if (ta == 255 && !tint && m == 255) {
                dst_row[x] = t;
                continue;
            }
            uint32_t s[4];
            if (tint) {
                const uint32_t a = div255(ta * tint_c[3]);
                s[3] = a;
                // colour bytes: tint channels are straight, so scale by alpha'
                for (int k = 0; k < 3; ++k) s[k] = div255(a * tint_c[k]);
            } else {
                for (int k = 0; k < 4; ++k) s[k] = channel(t, k);
            }
            if (m < 255)
                for (int k = 0; k < 4; ++k) s[k] = div255(s[k] * m);
            const uint32_t d = dst_row[x];
            const uint32_t inv = 255 - s[3];
            const uint32_t oa = std::min<uint32_t>(255, s[3] + div255(channel(d, 3) * inv));
            uint32_t out = oa << 24;
            for (int k = 0; k < 3; ++k)
                out |= std::min<uint32_t>(oa, s[k] + div255(channel(d, k) * inv)) << (8 * k);
            dst_row[x] = out;
        }
    }
}

}  // namespace qb::raster
