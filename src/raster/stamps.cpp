#include "raster/stamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/simd.hpp"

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


}  // namespace

void index_tile_rows(Tile& tile, int width, int height, int stride) {
    tile.row_begin.assign(height, 0);
    tile.row_end.assign(height, 0);
    tile.opaque_begin.assign(height, 0);
    tile.opaque_end.assign(height, 0);
    tile.first_row = height;
    tile.last_row = 0;
    const bool bits = width <= kBitsTileSide;
    tile.cover_bits.assign(bits ? height : 0, 0);
    tile.opaque_bits.assign(bits ? height : 0, 0);
    for (int r = 0; r < height; ++r) {
        const uint32_t* row = tile.pixels.data() + size_t(r) * stride;
        int b = 0, e = width;
        while (b < e && (row[b] >> 24) == 0) ++b;
        while (e > b && (row[e - 1] >> 24) == 0) --e;
        tile.row_begin[r] = static_cast<uint16_t>(b);
        tile.row_end[r] = static_cast<uint16_t>(e);
        if (b < e) {
            tile.first_row = std::min(tile.first_row, r);
            tile.last_row = r + 1;
        }
        if (bits) {
            for (int x = 0; x < width; ++x) {
                if (row[x] != 0) tile.cover_bits[r] |= uint64_t{1} << x;
                if ((row[x] >> 24) == 255) tile.opaque_bits[r] |= uint64_t{1} << x;
            }
        }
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
        const uint32_t* src_row = tile.pixels.data() + size_t(tr) * tiles.stride - px;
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

#ifdef QB_SIMD_X86

// The same blend as blit_rows, eight pixels at a time in 16-bit lanes. Every
// product is of two bytes, so (p + 128 + ((p + 128) >> 8)) >> 8 is the
// rounded quotient by 255 as in the scalar code, and nothing leaves 16 bits
// (255 * 255 + 128 + 255 < 65536). A pixel whose source is zero (a
// transparent tile pixel, a zero mask byte) blends to the destination
// unchanged and an opaque unmasked one to the source, so the whole covered
// span of a row goes through the one formula: the results are those of the
// scalar loops bit for bit.
QB_TARGET_AVX2 inline __m256i div255_epu16(__m256i p) {
    const __m256i t = _mm256_add_epi16(p, _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// Lane 3 (alpha) of each pixel's four 16-bit lanes, in all four.
QB_TARGET_AVX2 inline __m256i alpha_epu16(__m256i v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
}

struct BlitConsts {
    __m256i tint;     // B, G, R, 255 of the tint per pixel, 16-bit lanes
    __m256i tint_a;   // the tint's alpha in every 16-bit lane
    __m256i spread;   // byte shuffle: byte 0 of each 32-bit word into all four
};

// One half (four pixels, 16-bit lanes) of the source under tint and mask.
template <bool Tinted, bool Masked>
QB_TARGET_AVX2 inline __m256i source_half(__m256i t16, __m256i m16, const BlitConsts& k) {
    __m256i s = t16;
    if (Tinted) {
        const __m256i a = div255_epu16(_mm256_mullo_epi16(alpha_epu16(t16), k.tint_a));
        s = div255_epu16(_mm256_mullo_epi16(a, k.tint));
    }
    if (Masked) s = div255_epu16(_mm256_mullo_epi16(s, m16));
    return s;
}

template <bool Tinted, bool Masked>
QB_TARGET_AVX2 inline __m256i blend8(__m256i t, __m256i d, __m128i m8, const BlitConsts& k) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i m_lo = zero, m_hi = zero;
    if (Masked) {
        const __m256i mb = _mm256_shuffle_epi8(_mm256_cvtepu8_epi32(m8), k.spread);
        m_lo = _mm256_unpacklo_epi8(mb, zero);
        m_hi = _mm256_unpackhi_epi8(mb, zero);
    }
    const __m256i s_lo = source_half<Tinted, Masked>(_mm256_unpacklo_epi8(t, zero), m_lo, k);
    const __m256i s_hi = source_half<Tinted, Masked>(_mm256_unpackhi_epi8(t, zero), m_hi, k);
    const __m256i inv = _mm256_set1_epi16(255);
    const __m256i d_lo = _mm256_unpacklo_epi8(d, zero), d_hi = _mm256_unpackhi_epi8(d, zero);
    const __m256i r_lo =
        _mm256_add_epi16(s_lo, div255_epu16(_mm256_mullo_epi16(d_lo, _mm256_sub_epi16(inv, alpha_epu16(s_lo)))));
    const __m256i r_hi =
        _mm256_add_epi16(s_hi, div255_epu16(_mm256_mullo_epi16(d_hi, _mm256_sub_epi16(inv, alpha_epu16(s_hi)))));
    return _mm256_packus_epi16(r_lo, r_hi);
}

alignas(32) constexpr int32_t kLaneMask[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// n (>= 1) pixels of one row.
template <bool Tinted, bool Masked>
QB_TARGET_AVX2 inline void blend_span(const uint32_t* src, uint32_t* dst, const uint8_t* m, int n,
                                      const BlitConsts& k) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m128i m8 = Masked ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + i)) : _mm_setzero_si128();
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), blend8<Tinted, Masked>(t, d, m8, k));
    }
    if (i < n) {
        // The tail through lane masks: nothing beyond the span is read or written.
        const int left = n - i;
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMask + 8 - left));
        const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), lanes);
        const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(dst + i), lanes);
        __m128i m8 = _mm_setzero_si128();
        if (Masked) {
            uint64_t bytes = 0;
            std::memcpy(&bytes, m + i, size_t(left));
            m8 = _mm_cvtsi64_si128(static_cast<long long>(bytes));
        }
        _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, blend8<Tinted, Masked>(t, d, m8, k));
    }
}

template <bool Tinted>
QB_TARGET_AVX2 void blit_rows_avx2(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px,
                                   int py, int x0, int y0, int x1, int y1, const CoverageMask* mask,
                                   uint32_t tint_word) {
    BlitConsts k;
    k.tint = _mm256_set1_epi64x(static_cast<long long>((uint64_t{255} << 48) | (uint64_t{(tint_word >> 16) & 0xFF} << 32) |
                                                       (uint64_t{(tint_word >> 8) & 0xFF} << 16) |
                                                       uint64_t{tint_word & 0xFF}));
    k.tint_a = _mm256_set1_epi16(static_cast<short>(tint_word >> 24));
    k.spread = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8,
                                8, 12, 12, 12, 12);
    for (int y = y0; y < y1; ++y) {
        const int tr = y - py;
        const int cb = std::max(x0, px + tile.row_begin[tr]);
        const int ce = std::min(x1, px + tile.row_end[tr]);
        if (cb >= ce) continue;
        const uint32_t* src = tile.pixels.data() + size_t(tr) * tiles.stride - px + cb;
        uint32_t* dst = target.data + size_t(y) * target.stride + cb;
        const int mr = mask ? y - mask->y0 : 0;
        const bool full = !mask || (mask->full_begin && cb >= mask->full_begin[mr] && ce <= mask->full_end[mr]);
        if (full) {
            blend_span<Tinted, false>(src, dst, nullptr, ce - cb, k);
        } else {
            const uint8_t* m = mask->data + size_t(mr) * mask->stride - mask->x0 + cb;
            blend_span<Tinted, true>(src, dst, m, ce - cb, k);
        }
    }
}

// Tile rows that lie wholly inside the target (with their padding inside the
// row's slack), with no mask: every covered row in [y0, y1) goes through in
// whole vectors of eight, the padding and the transparent margin blending to
// the destination unchanged.
template <bool Tinted>
QB_TARGET_AVX2 void blit_whole_avx2(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px,
                                    int py, int y0, int y1, uint32_t tint_word) {
    BlitConsts k;
    k.tint = _mm256_set1_epi64x(static_cast<long long>((uint64_t{255} << 48) | (uint64_t{(tint_word >> 16) & 0xFF} << 32) |
                                                       (uint64_t{(tint_word >> 8) & 0xFF} << 16) |
                                                       uint64_t{tint_word & 0xFF}));
    k.tint_a = _mm256_set1_epi16(static_cast<short>(tint_word >> 24));
    const int vectors = tiles.stride / 8;
    const __m128i no_mask = _mm_setzero_si128();
    const int r0 = std::max(tile.first_row, y0 - py), r1 = std::min(tile.last_row, y1 - py);
    for (int tr = r0; tr < r1; ++tr) {
        const uint32_t* src = tile.pixels.data() + size_t(tr) * tiles.stride;
        uint32_t* dst = target.data + size_t(py + tr) * target.stride + px;
        for (int v = 0; v < vectors; ++v) {
            const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * v));
            if (_mm256_testz_si256(t, t)) continue;  // all margin: nothing changes
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 8 * v));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * v), blend8<Tinted, false>(t, d, no_mask, k));
        }
    }
}

// The whole-row blit again with sixteen pixels per vector where the
// processor has AVX-512 (byte and word instructions): a tile row of up to 16
// pixels is one load, one blend and one store. The same formula in the same
// 16-bit lanes, so the same bytes.
QB_TARGET_AVX512BW inline __m512i div255_epu16_512(__m512i p) {
    const __m512i t = _mm512_add_epi16(p, _mm512_set1_epi16(128));
    return _mm512_srli_epi16(_mm512_add_epi16(t, _mm512_srli_epi16(t, 8)), 8);
}

QB_TARGET_AVX512BW inline __m512i alpha_epu16_512(__m512i v) {
    return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(v, 0xFF), 0xFF);
}

template <bool Tinted>
QB_TARGET_AVX512BW inline __m512i source_half_512(__m512i t16, __m512i tint, __m512i tint_a) {
    if (!Tinted) return t16;
    const __m512i a = div255_epu16_512(_mm512_mullo_epi16(alpha_epu16_512(t16), tint_a));
    return div255_epu16_512(_mm512_mullo_epi16(a, tint));
}

template <bool Tinted>
QB_TARGET_AVX512BW inline __m512i blend16(__m512i t, __m512i d, __m512i tint, __m512i tint_a) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i s_lo = source_half_512<Tinted>(_mm512_unpacklo_epi8(t, zero), tint, tint_a);
    const __m512i s_hi = source_half_512<Tinted>(_mm512_unpackhi_epi8(t, zero), tint, tint_a);
    const __m512i full = _mm512_set1_epi16(255);
    const __m512i d_lo = _mm512_unpacklo_epi8(d, zero), d_hi = _mm512_unpackhi_epi8(d, zero);
    const __m512i r_lo = _mm512_add_epi16(
        s_lo, div255_epu16_512(_mm512_mullo_epi16(d_lo, _mm512_sub_epi16(full, alpha_epu16_512(s_lo)))));
    const __m512i r_hi = _mm512_add_epi16(
        s_hi, div255_epu16_512(_mm512_mullo_epi16(d_hi, _mm512_sub_epi16(full, alpha_epu16_512(s_hi)))));
    return _mm512_packus_epi16(r_lo, r_hi);
}

template <bool Tinted>
QB_TARGET_AVX512BW void blit_whole_avx512(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px,
                                          int py, int y0, int y1, uint32_t tint_word) {
    const __m512i tint = _mm512_set1_epi64(static_cast<long long>(
        (uint64_t{255} << 48) | (uint64_t{(tint_word >> 16) & 0xFF} << 32) | (uint64_t{(tint_word >> 8) & 0xFF} << 16) |
        uint64_t{tint_word & 0xFF}));
    const __m512i tint_a = _mm512_set1_epi16(static_cast<short>(tint_word >> 24));
    const int whole = tiles.stride / 16;                                // vectors of sixteen
    const __mmask16 tail = (tiles.stride % 16) ? __mmask16(0x00FF) : 0;  // and one of eight
    const int r0 = std::max(tile.first_row, y0 - py), r1 = std::min(tile.last_row, y1 - py);
    for (int tr = r0; tr < r1; ++tr) {
        const uint32_t* src = tile.pixels.data() + size_t(tr) * tiles.stride;
        uint32_t* dst = target.data + size_t(py + tr) * target.stride + px;
        for (int v = 0; v < whole; ++v) {
            const __m512i t = _mm512_loadu_si512(src + 16 * v);
            if (_mm512_test_epi32_mask(t, t) == 0) continue;  // all margin: nothing changes
            const __m512i d = _mm512_loadu_si512(dst + 16 * v);
            _mm512_storeu_si512(dst + 16 * v, blend16<Tinted>(t, d, tint, tint_a));
        }
        if (tail) {
            const __m512i t = _mm512_maskz_loadu_epi32(tail, src + 16 * whole);
            if (_mm512_test_epi32_mask(t, t) == 0) continue;
            const __m512i d = _mm512_maskz_loadu_epi32(tail, dst + 16 * whole);
            _mm512_mask_storeu_epi32(dst + 16 * whole, tail, blend16<Tinted>(t, d, tint, tint_a));
        }
    }
}

#endif  // QB_SIMD_X86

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
    const uint32_t tint_word = tint ? (uint32_t{tint->a} << 24) | (uint32_t{tint->r} << 16) |
                                          (uint32_t{tint->g} << 8) | uint32_t{tint->b}
                                    : 0;
#ifdef QB_SIMD_X86
    if (!mask && px >= 0 && px + tiles.width <= target.width && px + tiles.stride <= target.width + target.slack &&
        simd::has_avx2()) {
        if (simd::has_avx512bw()) {
            if (tint) return blit_whole_avx512<true>(target, tiles, tile, px, py, y0, y1, tint_word);
            return blit_whole_avx512<false>(target, tiles, tile, px, py, y0, y1, 0);
        }
        if (tint) return blit_whole_avx2<true>(target, tiles, tile, px, py, y0, y1, tint_word);
        return blit_whole_avx2<false>(target, tiles, tile, px, py, y0, y1, 0);
    }
#endif
    if (tint) {
        // The tint as a straight-alpha word (alpha in the top byte).
        const uint32_t word = tint_word;
#ifdef QB_SIMD_X86
        if (simd::has_avx2()) return blit_rows_avx2<true>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, word);
#endif
        blit_rows<true>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, word);
    } else {
#ifdef QB_SIMD_X86
        if (simd::has_avx2()) return blit_rows_avx2<false>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, 0);
#endif
        blit_rows<false>(target, tiles, tile, px, py, x0, y0, x1, y1, mask, 0);
    }
}

}  // namespace qb::raster
