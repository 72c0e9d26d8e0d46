#include "raster/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/parallel.hpp"
#include "util/vec.hpp"

namespace qb::raster {

namespace {

using vec::V2;
using vec::vmax;
using vec::vmin;
using vec::vsqrt;
using vec::sqrt_nonneg;

// The points of a subpath are gathered in bins this wide (pixels), keeping
// the highest and the lowest of each; the interval ends are taken at columns
// this far apart, and the outline runs straight between them.
constexpr double kBin = 1.0 / 16;
constexpr double kStep = 1.0 / 8;
// Fewer segments per pixel column than this are stroked as they are: the
// outline's few edges per row cost less than laying out the union.
constexpr double kMinSegmentsPerColumn = 4;
// Pens outside these half-widths (pixels) are stroked as they are: thinner
// ones than a few bins, and thick ones whose union takes many bins per
// column to lay out.
constexpr double kMinRadius = 4 * kBin;
constexpr double kMaxRadius = 64;
// Bins per block of the pruning, and columns per parallel job.
constexpr size_t kBlock = 8;
constexpr size_t kColumnsPerJob = 1024;
constexpr size_t kBinsPerJob = 2048;

// floor(v) for |v| well inside the range of a 64-bit integer, without the
// library call (SSE2 has no rounding instruction).
inline double floor_of(double v) {
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1 : t;
}

// a when `first`, else b, by masking bits instead of branching.
inline double pick(bool first, double a, double b) {
    uint64_t ua, ub;
    std::memcpy(&ua, &a, 8);
    std::memcpy(&ub, &b, 8);
    const uint64_t mask = uint64_t{0} - uint64_t{first};
    const uint64_t u = (ua & mask) | (ub & ~mask);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

struct Run {
    size_t begin, end;  // points [begin, end), one per verb
    double xa, xb;      // the smallest and the largest x
};

// The highest and the lowest point of a run in each bin over [b0, b1], and
// per block of kBlock bins the highest of their highest points and the
// lowest of their lowest. Bins are padded to whole blocks; an empty bin
// holds no height (its x is NaN, which no disc test passes).
struct Bins {
    double b0, b1;  // the x range binned
    double j0;      // the global number of bin 0
    size_t nb, nblocks;
    std::vector<double> top_x, top_y, bottom_x, bottom_y;
    std::vector<double> block_top, block_bottom;

    // Points reach the columns [c0, c1] from r away; bins start on the global
    // grid, so that any window of the same path gives the same bins.
    Bins(const Run& run, double r, double c0, double c1)
        : b0(std::max(run.xa, c0 - r - kBin)), b1(std::min(run.xb, c1 + r + kBin)), j0(std::floor(b0 / kBin)),
          nb(static_cast<size_t>(std::floor(b1 / kBin) - j0) + 1), nblocks((nb + kBlock - 1) / kBlock),
          top_x(nblocks * kBlock, NAN), top_y(nblocks * kBlock, -INFINITY), bottom_x(nblocks * kBlock, NAN),
          bottom_y(nblocks * kBlock, INFINITY), block_top(nblocks, -INFINITY), block_bottom(nblocks, INFINITY) {}
};

// The cross-section at a run's ends: its points at the smallest and the
// largest x, the only ones that reach the tips of their discs there.
struct Tips {
    double left_lo = INFINITY, left_hi = -INFINITY, right_lo = INFINITY, right_hi = -INFINITY;

    void merge(const Tips& t) {
        left_lo = std::min(left_lo, t.left_lo);
        left_hi = std::max(left_hi, t.left_hi);
        right_lo = std::min(right_lo, t.right_lo);
        right_hi = std::max(right_hi, t.right_hi);
    }
};

// One piece of the binning: the owner of bins [jlo, jhi), it takes the
// points that fall there and leaves the others to their own pieces.
struct BinStretch {
    Bins& bins;
    const Run& run;
    size_t jlo, jhi;
    Tips tip;

    inline void add(double x, double y) {
        if (x < bins.b0 || x > bins.b1) return;
        const size_t j =
            std::min(bins.nb - 1, static_cast<size_t>(std::max(0.0, floor_of(x / kBin) - bins.j0)));
        if (j < jlo || j >= jhi) return;
        if (x == run.xa) {
            tip.left_lo = std::min(tip.left_lo, y);
            tip.left_hi = std::max(tip.left_hi, y);
        }
        if (x == run.xb) {
            tip.right_lo = std::min(tip.right_lo, y);
            tip.right_hi = std::max(tip.right_hi, y);
        }
        // Without branches: whether a point beats its bin's extremes is as
        // random as the data.
        const bool up = y > bins.top_y[j], down = y < bins.bottom_y[j];
        bins.top_x[j] = pick(up, x, bins.top_x[j]);
        bins.top_y[j] = pick(up, y, bins.top_y[j]);
        bins.bottom_x[j] = pick(down, x, bins.bottom_x[j]);
        bins.bottom_y[j] = pick(down, y, bins.bottom_y[j]);
    }

    // The segment a -> b without its start: its end, and when it is longer
    // than a bin a point in every bin it crosses (only along the stretch
    // that can reach the columns).
    inline void add_segment(Point a, Point b) {
        add(b.x, b.y);
        const double dx = b.x - a.x;
        if (std::fabs(dx) <= kBin) return;
        double t0 = 0, t1 = 1;
        const double u0 = (bins.b0 - a.x) / dx, u1 = (bins.b1 - a.x) / dx;
        t0 = std::max(t0, std::min(u0, u1));
        t1 = std::min(t1, std::max(u0, u1));
        if (!(t0 < t1)) return;
        const double k = std::ceil(std::fabs(dx) * (t1 - t0) / kBin);
        for (double s = 0; s <= k; ++s) {
            const double t = t0 + (t1 - t0) * (s / k);
            add(a.x + dx * t, a.y + (b.y - a.y) * t);
        }
    }
};

// Bins the points of a run (monotonic in x) and returns its end tips.
// Binning runs in parallel pieces, each the owner of a stretch of bins: the
// run being monotonic, the points that fall in a stretch are one range of
// the run, found by bisection, and each bin sees its points in the run's
// order whatever the pieces.
Tips bin_run(const std::vector<Point>& p, const Run& run, Bins& bins) {
    const bool rising = p[run.end - 1].x >= p[run.begin].x;
    // The first point of the run at or past x = v in the run's direction.
    auto first_past = [&](double v) {
        const auto from = p.begin() + std::ptrdiff_t(run.begin), to = p.begin() + std::ptrdiff_t(run.end);
        const auto it = rising ? std::partition_point(from, to, [v](const Point& q) { return q.x < v; })
                               : std::partition_point(from, to, [v](const Point& q) { return q.x >= v; });
        return size_t(it - p.begin());
    };
    const size_t nb = bins.nb;
    const size_t pieces = std::min<size_t>(64, (nb + kBinsPerJob - 1) / kBinsPerJob);
    const size_t per = (nb + pieces - 1) / pieces;
    std::vector<Tips> tips(pieces);
    parallel::for_each_index(pieces, [&](size_t c) {
        const size_t jlo = c * per, jhi = std::min(nb, (c + 1) * per);
        if (jlo >= jhi) return;
        BinStretch stretch{bins, run, jlo, jhi, {}};
        // Points [i0, i1] hold the stretch's points and the segments into
        // and out of it.
        const double xl = (bins.j0 + double(jlo)) * kBin, xh = (bins.j0 + double(jhi)) * kBin;
        size_t i0 = rising ? first_past(xl) : first_past(xh), i1 = rising ? first_past(xh) : first_past(xl);
        i0 = i0 > run.begin ? i0 - 1 : run.begin;
        i1 = std::min(i1, run.end - 1);
        stretch.add(p[i0].x, p[i0].y);
        for (size_t i = i0; i < i1; ++i) stretch.add_segment(p[i], p[i + 1]);
        tips[c] = stretch.tip;
    });
    Tips all;
    for (const Tips& t : tips) all.merge(t);
    return all;
}

// Per block of bins, the highest of their highest points and the lowest of
// their lowest: a block more than r below (above) the best reach so far
// cannot beat it, and most blocks are skipped so.
void block_extremes(Bins& bins) {
    for (size_t j = 0; j < bins.nb; ++j) {
        bins.block_top[j / kBlock] = std::max(bins.block_top[j / kBlock], bins.top_y[j]);
        bins.block_bottom[j / kBlock] = std::min(bins.block_bottom[j / kBlock], bins.bottom_y[j]);
    }
}

// The reach of the discs (radius squared r2) around the bins of block b at
// column x, folded into hi (of the highest points) and lo (of the lowest).
// A whole block at a time, two bins per step and without branches: whether
// a bin's disc reaches the column is as random as the data.
inline void reach_of_block(const Bins& bins, size_t b, double x, double r2, V2& vhi, V2& vlo, double& hi,
                           double& lo) {
    const V2 vx{x, x}, vr2{r2, r2}, zero{0, 0}, ninf{-INFINITY, -INFINITY}, pinf{INFINITY, INFINITY};
    for (size_t j = b * kBlock; j < (b + 1) * kBlock; j += 2) {
        V2 tx, ty, ux, uy;
        std::memcpy(&tx, &bins.top_x[j], 16);
        std::memcpy(&ty, &bins.top_y[j], 16);
        std::memcpy(&ux, &bins.bottom_x[j], 16);
        std::memcpy(&uy, &bins.bottom_y[j], 16);
        const V2 dt = tx - vx, qt = vr2 - dt * dt;
        const V2 du = ux - vx, qu = vr2 - du * du;
        const V2 ht = ty + vsqrt(qt > zero ? qt : zero), hu = uy - vsqrt(qu > zero ? qu : zero);
        vhi = vmax(vhi, qt >= zero ? ht : ninf);  // NaN x (empty bin): not >= 0
        vlo = vmin(vlo, qu >= zero ? hu : pinf);
    }
    hi = std::max(vhi[0], vhi[1]);
    lo = std::min(vlo[0], vlo[1]);
}

// The interval of column x: the highest reach of the discs around the bins'
// highest points, the lowest of those around their lowest points; false
// when no disc reaches it. The bins nearest the column go first: their
// reach is the one to beat.
inline bool column_interval(const Bins& bins, double r, double x, Point& upper, Point& lower) {
    const double r2 = r * r;
    const double j0 = bins.j0;
    const size_t nb = bins.nb;
    double hi = -INFINITY, lo = INFINITY;
    const double first = floor_of((x - r) / kBin) - j0, last = floor_of((x + r) / kBin) - j0;
    if (last < 0 || first > double(nb - 1)) return false;
    const size_t ja = static_cast<size_t>(std::max(first, 0.0));
    const size_t jb = static_cast<size_t>(std::min(last, double(nb - 1)));
    V2 vhi{-INFINITY, -INFINITY}, vlo{INFINITY, INFINITY};
    const size_t centre = std::clamp(static_cast<size_t>(std::max(0.0, floor_of(x / kBin) - j0)), ja, jb);
    const size_t cb = centre / kBlock, ba = ja / kBlock, bb = jb / kBlock;
    reach_of_block(bins, cb, x, r2, vhi, vlo, hi, lo);
    // Then outwards, nearest blocks first; a block reaches at most its
    // extreme point plus the disc's height at the block's nearest side.
    auto try_block = [&](size_t b) {
        const double near_x = b < cb ? (j0 + double((b + 1) * kBlock)) * kBin : (j0 + double(b * kBlock)) * kBin;
        const double d = near_x - x, q = r2 - d * d;
        if (!(q > 0)) return;
        const double reach = sqrt_nonneg(q);
        if (bins.block_top[b] + reach > hi || bins.block_bottom[b] - reach < lo)
            reach_of_block(bins, b, x, r2, vhi, vlo, hi, lo);
    };
    for (size_t step = 1; cb >= ba + step || cb + step <= bb; ++step) {
        if (cb >= ba + step) try_block(cb - step);
        if (cb + step <= bb) try_block(cb + step);
    }
    if (!(hi >= lo)) return false;
    upper = {x, hi};
    lower = {x, lo};
    return true;
}

// The upper and lower edges of the outline over columns [c0, c1]: the tips
// at the run's ends where they fall inside, and between them the interval
// of every column kStep apart that a disc reaches.
void trace_edges(const Bins& bins, const Run& run, const Tips& tips, double r, double c0, double c1,
                 std::vector<Point>& upper, std::vector<Point>& lower) {
    const double xa = run.xa, xb = run.xb;
    if (xa - r >= c0 && tips.left_lo <= tips.left_hi) {
        upper.push_back({xa - r, tips.left_hi});
        lower.push_back({xa - r, tips.left_lo});
    }
    // Columns in parallel pieces; each keeps the ones it found.
    const double s0 = std::ceil(std::max(c0, xa - r) / kStep), s1 = std::floor(std::min(c1, xb + r) / kStep);
    const size_t ns = s1 >= s0 ? static_cast<size_t>(s1 - s0) + 1 : 0;
    std::vector<Point> col_upper(ns), col_lower(ns);
    std::vector<uint8_t> found(ns, 0);
    parallel::for_each_index((ns + kColumnsPerJob - 1) / kColumnsPerJob, [&](size_t k) {
        for (size_t i = k * kColumnsPerJob; i < std::min(ns, (k + 1) * kColumnsPerJob); ++i) {
            const double x = (s0 + double(i)) * kStep;
            if (x > xa - r && x < xb + r) found[i] = column_interval(bins, r, x, col_upper[i], col_lower[i]);
        }
    });
    for (size_t i = 0; i < ns; ++i) {
        if (!found[i]) continue;
        upper.push_back(col_upper[i]);
        lower.push_back(col_lower[i]);
    }
    if (xb + r <= c1 && tips.right_lo <= tips.right_hi) {
        upper.push_back({xb + r, tips.right_hi});
        lower.push_back({xb + r, tips.right_lo});
    }
}

// The outline of one subpath (points p[run.begin .. run.end), monotonic in
// x) over columns [c0, c1], appended to `out` as one closed polygon: along
// the upper edge, back along the lower one.
void outline_run(const std::vector<Point>& p, const Run& run, double r, double c0, double c1, Path& out) {
    Bins bins(run, r, c0, c1);
    const Tips tips = bin_run(p, run, bins);
    block_extremes(bins);
    std::vector<Point> upper, lower;
    trace_edges(bins, run, tips, r, c0, c1, upper, lower);
    if (upper.empty()) return;
    out.move_to(upper[0].x, upper[0].y);
    for (size_t i = 1; i < upper.size(); ++i) out.line_to(upper[i].x, upper[i].y);
    for (size_t i = lower.size(); i-- > 0;) out.line_to(lower[i].x, lower[i].y);
    out.close();
}

}  // namespace

std::optional<DevicePath> dense_stroke_outline(const DevicePath& path, const RasterStroke& stroke,
                                               const Transform& lin, double x_lo, double x_hi) {
    if (stroke.dash || stroke.cap != LineCap::Round || stroke.join != LineJoin::Round) return std::nullopt;
    const double scale = std::fabs(lin.a);
    if (lin.b != 0 || lin.c != 0 || !(scale > 0) || !(std::fabs(std::fabs(lin.d) - scale) <= 1e-12 * scale))
        return std::nullopt;
    const double r = stroke.width / 2 * scale;
    if (!(r >= kMinRadius && r <= kMaxRadius) || !(x_lo < x_hi)) return std::nullopt;
    const std::vector<PathVerb>& verbs = path.verbs;
    const std::vector<Point>& p = path.points;
    // Straight segments only: then there is one point per verb.
    if (p.size() != verbs.size() || p.empty()) return std::nullopt;
    std::vector<Run> runs;
    double segments = 0, extent = 0;
    for (size_t i = 0; i < verbs.size();) {
        if (verbs[i] != PathVerb::MoveTo) return std::nullopt;
        size_t e = i + 1;
        int sign = 0;  // of the steps in x so far
        while (e < verbs.size() && verbs[e] == PathVerb::LineTo) {
            const double dx = p[e].x - p[e - 1].x;
            const int s = dx > 0 ? 1 : (dx < 0 ? -1 : 0);
            if (s != 0) {
                if (sign != 0 && s != sign) return std::nullopt;
                sign = s;
            }
            ++e;
        }
        if (e < verbs.size() && verbs[e] != PathVerb::MoveTo) return std::nullopt;  // a close or a curve
        const double xa = std::min(p[i].x, p[e - 1].x), xb = std::max(p[i].x, p[e - 1].x);
        runs.push_back({i, e, xa, xb});
        segments += double(e - i - 1);
        extent += std::max(0.0, std::min(xb + r, x_hi) - std::max(xa - r, x_lo));
        i = e;
    }
    // Many segments over the columns they cover, or not worth it. This also
    // bounds the work below by a few steps per segment.
    if (!(segments >= kMinSegmentsPerColumn * std::max(1.0, extent))) return std::nullopt;
    Path out;
    const double c0 = x_lo - 1, c1 = x_hi + 1;
    for (const Run& run : runs) {
        if (run.xb + r < c0 || run.xa - r > c1) continue;
        outline_run(p, run, r, c0, c1, out);
    }
    DevicePath fill;
    if (!build_device_path(out, Transform{}, fill)) fill.clear();
    return fill;
}

}  // namespace qb::raster
