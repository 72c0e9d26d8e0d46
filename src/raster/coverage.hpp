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
#include <cstdint>
#include <cstring>
#include <vector>

#include "scene/scene.hpp"

namespace qb::raster {

class CoverageRasterizer {
public:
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
    // The first cell of a[x, hi) that an edge reached, or hi.
    static int next_touched(const float* a, int x, int hi);
    // Uncovered stretches at least this long split a row's runs.
    static constexpr int kMinGap = 16;

    int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
    std::vector<float> acc_;    // h_ rows of w_ + 2 cells
    std::vector<uint8_t> row_;  // one row of covers
    // Per row, the cells that edges reached: [lo, hi); lo > hi when none.
    // Left of lo there is no coverage, and right of hi the row's winding is
    // back to where it started.
    std::vector<int> lo_, hi_;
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
        float s = 0;
        int start = lo;  // of the run not yet handed to fn
        for (int x = lo; x < hi;) {
            s += a[x];
            a[x] = 0;
            const uint8_t c = cover(s);
            out[x] = c;
            ++x;
            // No edge reached the cells up to the next touched one: the sum,
            // and so the cover, stays as it is across them. Uncovered
            // stretches (the inside of a stroked frame, the gaps between
            // the pieces of a sparse line) are left out of the runs.
            const int e = next_touched(a, x, hi);
            if (e == x) continue;
            if (c == 0 && e - x >= kMinGap) {
                if (x > start) fn(y0_ + y, x0_ + start, out + start, x - start);
                start = e;
            } else {
                std::memset(out + x, c, size_t(e - x));
            }
            x = e;
        }
        for (int x = hi; x < end; ++x) a[x] = 0;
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
}

inline int CoverageRasterizer::next_touched(const float* a, int x, int hi) {
    // Eight cells at a time by their bits: a cell no edge reached is +0
    // (sums of edge shares never come out as -0).
    for (; x + 8 <= hi; x += 8) {
        uint64_t w[4];
        std::memcpy(w, a + x, sizeof w);
        if (w[0] | w[1] | w[2] | w[3]) break;
    }
    for (; x < hi; ++x)
        if (a[x] != 0) return x;
    return hi;
}

}  // namespace qb::raster
