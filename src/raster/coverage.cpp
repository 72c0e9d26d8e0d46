#include "raster/coverage.hpp"

#include <algorithm>
#include <cmath>

namespace qb::raster {

namespace {

// Grids of up to this many cells outlive their rasterizer, one per thread,
// for the next one to take: every render makes rasterizers of its own, and
// would otherwise allocate and clear its grids afresh.
constexpr size_t kSpareCells = size_t{1} << 20;

std::vector<float>& spare_grid() {
    thread_local std::vector<float> grid;
    return grid;
}

}  // namespace

CoverageRasterizer::~CoverageRasterizer() {
    // Only a grid the sweep left all zero may be passed on.
    std::vector<float>& spare = spare_grid();
    if (!dirty_ && acc_.size() <= kSpareCells && acc_.size() > spare.size()) spare.swap(acc_);
}

void CoverageRasterizer::begin(int x0, int y0, int x1, int y1) {
    x0_ = x0;
    y0_ = y0;
    w_ = x1 - x0;
    h_ = y1 - y0;
    // A shape begun and never swept (its drawing failed) left cells behind.
    if (dirty_) std::fill(acc_.begin(), acc_.end(), 0.0f);
    dirty_ = false;
    if (empty()) return;
    dirty_ = true;
    const size_t cells = size_t(h_) * size_t(w_ + 2);
    // The sweep leaves every cell zero; a larger grid is the thread's spare
    // one when that is large enough, else a fresh one (rather than a copy of
    // the zeros).
    if (acc_.size() < cells) {
        std::vector<float>& spare = spare_grid();
        if (spare.size() >= cells) {
            acc_.swap(spare);
        } else {
            acc_.clear();
            acc_.resize(cells, 0.0f);
        }
    }
    if (lo_.size() < size_t(h_)) {
        lo_.resize(size_t(h_), w_ + 2);
        hi_.resize(size_t(h_), -1);
    }
    // Rows left over from a wider shape hold no cells; only their range marks
    // need to fit this box.
    for (int y = 0; y < h_; ++y) {
        lo_[size_t(y)] = w_ + 2;
        hi_[size_t(y)] = -1;
    }
    const int blocks = (w_ + 2 + (1 << kBlockShift) - 1) >> kBlockShift;
    words_ = (blocks + 63) / 64;
    touched_.assign(size_t(h_) * size_t(words_), 0);
}

// An edge (in box coordinates, reaching rows of the box) that leaves the
// box's columns.
void CoverageRasterizer::line_clipped(double ax, double ay, double bx, double by) {
    // Parts left of the box act on it as a vertical edge on its left side,
    // parts right of it not at all (they only reach pixels further right).
    const double w = w_;
    if ((ax <= 0 && bx <= 0)) {
        line_inside(0, ay, 0, by);
        return;
    }
    if (ax >= w && bx >= w) return;
    double t[2];
    int n = 0;
    if ((ax < 0) != (bx < 0)) t[n++] = (0 - ax) / (bx - ax);
    if ((ax > w) != (bx > w)) t[n++] = (w - ax) / (bx - ax);
    if (n == 2 && t[0] > t[1]) std::swap(t[0], t[1]);
    double px = ax, py = ay, pt = 0;
    auto piece = [&](double t1) {
        const double qx = t1 >= 1 ? bx : ax + (bx - ax) * t1;
        const double qy = t1 >= 1 ? by : ay + (by - ay) * t1;
        const double mid = ax + (bx - ax) * ((pt + t1) / 2);
        if (mid < 0)
            line_inside(0, py, 0, qy);
        else if (mid <= w)
            line_inside(std::clamp(px, 0.0, w), py, std::clamp(qx, 0.0, w), qy);
        px = qx;
        py = qy;
        pt = t1;
    };
    for (int i = 0; i < n; ++i) piece(t[i]);
    piece(1);
}

// The edge from (ax, ay) to (bx, by), 0 <= x <= w_, adds its signed area to
// the cells of each row it crosses.
void CoverageRasterizer::line_inside(double ax, double ay, double bx, double by) {
    if (ay == by) return;
    float dir = 1;
    if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        dir = -1;
    }
    // Locals throughout: the row marks are ints like the box size, and
    // stores through them would otherwise make every row reload it.
    const int w = w_;
    const double wd = w;
    const size_t stride = size_t(w) + 2;
    float* const acc = acc_.data();
    int* const row_lo = lo_.data();
    int* const row_hi = hi_.data();
    uint64_t* const touched = touched_.data();
    const size_t words = size_t(words_);
    const double dxdy = (bx - ax) / (by - ay);
    // Both ends lie within the box's columns, so the slope overflows only for
    // an edge less than w / DBL_MAX rows high, whose area no float cell can
    // hold; NaN ends come out here too. Either way nothing is added (an
    // infinite slope would make x NaN and its cell index undefined).
    if (!std::isfinite(dxdy)) return;
    double y_start = std::max(0.0, ay);
    const double y_end = std::min(double(h_), by);
    if (!(y_start < y_end)) return;
    double x = ax + (y_start - ay) * dxdy;
    const int row_trunc = static_cast<int>(y_end);
    const int row_end = row_trunc + (row_trunc < y_end ? 1 : 0);  // y_end > 0: ceil
    // The part of the edge in row y, from x to xnext, dy rows high (d signed).
    auto row = [&](int y, double xnext, float d) __attribute__((always_inline)) {
        float* a = acc + size_t(y) * stride;
        double lo = x, hi = xnext;
        if (lo > hi) std::swap(lo, hi);
        lo = std::clamp(lo, 0.0, wd);
        hi = std::clamp(hi, 0.0, wd);
        // lo and hi are not negative here: truncation is floor.
        const int li = static_cast<int>(lo);
        const double lo_floor = li;
        row_lo[y] = std::min(row_lo[y], li);
        if (hi <= lo_floor + 1) {
            // Within one pixel: the share right of the edge's mean x.
            row_hi[y] = std::max(row_hi[y], li + 2);
            mark(touched + size_t(y) * words, li, li + 1);
            const float right = static_cast<float>((lo + hi) * 0.5 - lo_floor);
            a[li] += d - d * right;
            a[li + 1] += d * right;
        } else {
            const int hi_trunc = static_cast<int>(hi);
            const int hi_ceil = hi_trunc + (hi_trunc < hi ? 1 : 0);
            row_hi[y] = std::max(row_hi[y], hi_ceil + 1);
            mark(touched + size_t(y) * words, li, hi_ceil);
            const double s = 1.0 / (hi - lo);
            const double f0 = lo - lo_floor;
            const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
            const double f1 = hi - hi_ceil + 1;
            const double am = 0.5 * s * f1 * f1;
            a[li] += static_cast<float>(d * a0);
            if (hi_ceil == li + 2) {
                a[li + 1] += static_cast<float>(d * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - f0);
                a[li + 1] += static_cast<float>(d * (a1 - a0));
                const float step = static_cast<float>(d * s);
                for (int xi = li + 2; xi < hi_ceil - 1; ++xi) a[xi] += step;
                const double a2 = a1 + (hi_ceil - li - 3) * s;
                a[hi_ceil - 1] += static_cast<float>(d * (1 - a2 - am));
            }
            a[hi_ceil] += static_cast<float>(d * am);
        }
        x = xnext;
    };
    // The first row starts at y_start (never below its own top); the rows
    // after it start at their tops, and those that end above y_end are
    // whole rows: dy is exactly 1 there, and d is dir.
    int y = static_cast<int>(y_start);
    {
        const double dy = std::min(double(y) + 1, y_end) - y_start;
        row(y, x + dxdy * dy, static_cast<float>(dy) * dir);
    }
    for (++y; y < row_trunc; ++y) row(y, x + dxdy, dir);
    if (y < row_end) {
        const double dy = y_end - double(y);
        row(y, x + dxdy * dy, static_cast<float>(dy) * dir);
    }
}

}  // namespace qb::raster
