// Anti-aliased coverage of polygons, computed exactly as the area of each
// pixel the shape covers: every edge adds its signed share of area to a small
// accumulation grid over the shape's bounds (clipped to the tile), and a
// prefix sum along each row turns those shares into coverage. The winding of
// overlapping contours adds up, so nonzero (clamped) and even-odd (folded)
// fills both come out of the same grid. Small shapes cost a few microseconds,
// which is what scenes of tens of thousands of polygons need; cairo's
// per-primitive set-up costs several times that.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/scene.hpp"

namespace qb::raster {

class CoverageRasterizer {
public:
    CoverageRasterizer() = default;
    CoverageRasterizer(const CoverageRasterizer&) = delete;
    CoverageRasterizer& operator=(const CoverageRasterizer&) = delete;
    ~CoverageRasterizer();
    // Starts a shape whose coverage is wanted over pixels [x0, x1) x [y0, y1)
    // of the tile; edges may lie anywhere (finite), parts outside are folded
    // onto the box as their effect on it requires.
    void begin(int x0, int y0, int x1, int y1);
    void line(double ax, double ay, double bx, double by) {
        if (empty() || ay == by) return;
        // Into box coordinates.
        ax -= x0_;
        bx -= x0_;
        ay -= y0_;
        by -= y0_;
        if ((ay <= 0 && by <= 0) || (ay >= h_ && by >= h_)) return;
        // Most edges lie across the box: no clipping to do.
        const double w = w_;
        if (ax >= 0 && bx >= 0 && ax <= w && bx <= w && (ax < w || bx < w)) {
            line_inside(ax, ay, bx, by);
            return;
        }
        line_clipped(ax, ay, bx, by);
    }
    bool empty() const { return w_ <= 0 || h_ <= 0; }

    // Calls fn(y, x, covers, n) for runs of the box's rows with the coverage
    // (0..255) of n pixels starting at tile pixel x, left to right within a
    // row; pixels outside the runs are not covered at all (rows that no edge
    // reached, long uncovered stretches), and the runs may hold zero covers.
    template <class Fn>
    void sweep(bool even_odd, Fn&& fn);

private:
    void line_clipped(double ax, double ay, double bx, double by);
    void line_inside(double ax, double ay, double bx, double by);

    template <bool EvenOdd, class Fn>
    void sweep_rows(Fn&& fn);
    // The first block from `block` on that an edge reached (its bit set in
    // a row's `touched` words), or the row's block count.
    int next_touched(const uint64_t* touched, int block) const;
    // Uncovered stretches at least this long split a row's runs.
    static constexpr int kMinGap = 16;
    // Cells are marked touched in blocks of 2^kBlockShift.
    static constexpr int kBlockShift = 4;
    static void mark(uint64_t* t, int c0, int c1) {
        for (int b = c0 >> kBlockShift, e = c1 >> kBlockShift; b <= e; ++b) t[b >> 6] |= uint64_t{1} << (b & 63);
    }

    int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
    std::vector<float> acc_;    // h_ rows of w_ + 2 cells
    bool dirty_ = false;        // a shape was begun and not swept yet
    std::vector<uint8_t> row_;  // one row of covers
    // Per row, the cells that edges reached: [lo, hi); lo > hi when none.
    // Left of lo there is no coverage, and right of hi the row's winding is
    // back to where it started.
    std::vector<int> lo_, hi_;
    // Per row, `words_` words of one bit per block of cells, set for the
    // blocks that edges reached (no other cell holds anything): the sweep
    // steps over the others without reading them.
    std::vector<uint64_t> touched_;
    int words_ = 0;
};

template <class Fn>
void CoverageRasterizer::sweep(bool even_odd, Fn&& fn) {
    if (empty()) return;
    if (even_odd)
        sweep_rows<true>(fn);
    else
        sweep_rows<false>(fn);
}

template <bool EvenOdd, class Fn>
void CoverageRasterizer::sweep_rows(Fn&& fn) {
    const int stride = w_ + 2;
    row_.resize(size_t(w_) + 2);
    uint8_t* const out = row_.data();
    auto cover = [](float s) {
        float c = s < 0 ? -s : s;
        if constexpr (EvenOdd) {
            c -= 2.0f * static_cast<float>(static_cast<int>(c * 0.5f));
            if (c > 1) c = 2 - c;
        } else {
            c = c > 1 ? 1 : c;
        }
        return static_cast<uint8_t>(c * 255.0f + 0.5f);
    };
    for (int y = 0; y < h_; ++y) {
        const int lo = lo_[size_t(y)], end = hi_[size_t(y)];
        if (lo > end) continue;
        lo_[size_t(y)] = w_ + 2;
        hi_[size_t(y)] = -1;
        const int hi = std::min(end, w_);
        float* const a = acc_.data() + size_t(y) * stride;
        uint64_t* const touched = touched_.data() + size_t(y) * words_;
        float s = 0;
        int start = lo;  // of the run not yet handed to fn
        for (int x = lo; x < hi;) {
            const int block = x >> kBlockShift;
            int e = std::min(hi, (block + 1) << kBlockShift);
            if (touched[block >> 6] >> (block & 63) & 1) {
                for (; x < e; ++x) {
                    s += a[x];
                    a[x] = 0;
                    out[x] = cover(s);
                }
                continue;
            }
            // No edge reached the cells up to the next touched block: the
            // sum, and so the cover, stays as it is across them. Uncovered
            // stretches (the inside of a stroked frame, the gaps between
            // the pieces of a sparse line) are left out of the runs.
            e = std::min(hi, next_touched(touched, block + 1) << kBlockShift);
            const uint8_t c = cover(s);
            if (c == 0 && e - x >= kMinGap) {
                if (x > start) fn(y0_ + y, x0_ + start, out + start, x - start);
                start = e;
            } else {
                std::memset(out + x, c, size_t(e - x));
            }
            x = e;
        }
        for (int x = hi; x < end; ++x) a[x] = 0;
        std::fill(touched, touched + words_, 0);
        int last = hi;
        // Edges cut off right of the box leave the winding where the last
        // edge put it, up to the box's end.
        if (hi < w_) {
            const uint8_t v = cover(s);
            if (v) {
                std::fill(out + hi, out + w_, v);
                last = w_;
            }
        }
        if (last > start) fn(y0_ + y, x0_ + start, out + start, last - start);
    }
    dirty_ = false;
}

inline int CoverageRasterizer::next_touched(const uint64_t* touched, int block) const {
    const int blocks = words_ * 64;
    while (block < blocks) {
        const uint64_t word = touched[block >> 6] >> (block & 63);
        if (word) return block + std::countr_zero(word);
        block = (block | 63) + 1;
    }
    return blocks;
}

}  // namespace qb::raster
