#include "plot/binning.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "plot/guards.hpp"
#include "util/errors.hpp"
#include "util/simd.hpp"
#include "util/vec.hpp"

namespace qb::plot {

namespace {

// Inputs shorter than this are counted on the calling thread; thread-local
// count arrays are only worth it when the bins are few and the samples many.
constexpr size_t kParallelMinSamples = size_t{1} << 16;
constexpr size_t kParallelMaxBins = size_t{1} << 16;
constexpr size_t kGrain = size_t{1} << 15;
constexpr size_t kBlock = 512;  // samples classified at a time
constexpr size_t kSplitBins = 4096;

// Counts n samples into nbins bins. `classify(begin, count, idx)` writes the
// bin of each sample of a block as a double, or -1 to skip it; classifying a
// block at a time lets the arithmetic run on vectors, leaving only the
// increments scalar. Per-thread integer counts are summed at the end, so the
// result is exact whatever the number of workers. Counts are kept as doubles,
// exact up to 2^53 samples.
template <class Classify>
std::vector<double> count_bins(size_t n, size_t nbins, Classify classify) {
    // Consecutive samples often fall into the same bin, and an increment
    // would wait for the previous one to the same slot; with few bins every
    // fourth sample counts into its own copy of the array, folded at the end.
    const size_t ways = nbins <= kSplitBins ? 4 : 1;
    auto run = [&classify, ways, nbins](size_t b, size_t e, auto* c) {
        alignas(64) double idx[kBlock];
        for (size_t s = b; s < e; s += kBlock) {
            const size_t k = std::min<size_t>(kBlock, e - s);
            classify(s, k, idx);
            size_t j = 0;
            if (ways == 4) {
                for (; j + 4 <= k; j += 4) {
                    if (idx[j] >= 0) c[static_cast<int64_t>(idx[j])] += 1;
                    if (idx[j + 1] >= 0) c[nbins + static_cast<int64_t>(idx[j + 1])] += 1;
                    if (idx[j + 2] >= 0) c[2 * nbins + static_cast<int64_t>(idx[j + 2])] += 1;
                    if (idx[j + 3] >= 0) c[3 * nbins + static_cast<int64_t>(idx[j + 3])] += 1;
                }
            }
            for (; j < k; ++j)
                if (idx[j] >= 0) c[static_cast<int64_t>(idx[j])] += 1;
        }
    };
    std::vector<double> counts(nbins, 0.0);
    if (n < kParallelMinSamples || nbins > kParallelMaxBins) {
        if (ways == 1) {
            run(0, n, counts.data());
        } else {
            std::vector<uint64_t> c(ways * nbins, 0);
            run(0, n, c.data());
            for (size_t w = 0; w < ways; ++w)
                for (size_t i = 0; i < nbins; ++i) counts[i] += static_cast<double>(c[w * nbins + i]);
        }
        return counts;
    }
    tbb::enumerable_thread_specific<std::vector<uint64_t>> local(
        [nbins, ways] { return std::vector<uint64_t>(ways * nbins, 0); });
    // Fixed-size pieces: when a worker is preempted by another process, only
    // one small piece waits for it.
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, kGrain),
        [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end(), local.local().data()); },
        tbb::simple_partitioner{});
    std::vector<uint64_t> sum(nbins, 0);
    for (const auto& c : local)
        for (size_t w = 0; w < ways; ++w)
            for (size_t i = 0; i < nbins; ++i) sum[i] += c[w * nbins + i];
    for (size_t i = 0; i < nbins; ++i) counts[i] = static_cast<double>(sum[i]);
    return counts;
}

// ---- classification kernels, four samples at a time ----
//
// Written with explicit vectors: the compiler will not turn the selects of
// these loops into vector code by itself. Each kernel runs through simd::run,
// built for AVX2 and for the baseline; every lane computes exactly what the
// scalar formula would, so the choice never changes a result.

using vec::V4;
using vec::V4i;

__attribute__((always_inline)) inline V4 splat(double v) { return V4{v, v, v, v}; }
__attribute__((always_inline)) inline V4i finite4(V4 v) { return (v - v) == splat(0.0); }

// floor(v) for |v| < 2^51: adding 1.5 * 2^52 rounds to the nearest integer.
__attribute__((always_inline)) inline V4 floor4(V4 v) {
    const V4 magic = splat(0x1.8p52);
    const V4 r = (v + magic) - magic;
    return r > v ? r - 1.0 : r;
}

// The integer part of q for q >= 0, saturating: NaN gives 0 and anything at
// or beyond `cap` gives cap - 1 (as a double, exact below 2^53).
__attribute__((always_inline)) inline V4 bin4(V4 q, double cap) {
    const V4 c = splat(cap);
    const V4 zero = splat(0.0);
    const V4 inner = q > zero ? floor4(q > c ? zero : q) : zero;
    return q >= c ? c - 1.0 : inner;
}

// Runs `kernel(x, y)` over the samples of a block, padding the last group of four.
template <class Kernel>
__attribute__((always_inline)) inline void for_groups(const double* xs, const double* ys, size_t count, double* idx,
                                                      Kernel kernel) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Requested 2 KiB ahead: the block loop alternates with the scalar
        // increments, and the hardware prefetcher alone leaves the loads waiting.
        __builtin_prefetch(xs + i + 256);
        __builtin_prefetch(ys + i + 256);
        vec::store(idx + i, kernel(vec::load<V4>(xs + i), vec::load<V4>(ys + i)));
    }
    if (i < count) {
        double tx[4] = {0, 0, 0, 0}, ty[4] = {0, 0, 0, 0}, out[4];
        for (size_t j = 0; i + j < count; ++j) {
            tx[j] = xs[i + j];
            ty[j] = ys[i + j];
        }
        vec::store(out, kernel(vec::load<V4>(tx), vec::load<V4>(ty)));
        for (size_t j = 0; i + j < count; ++j) idx[i + j] = out[j];
    }
}

// Bin positions by multiplication instead of division. The product differs
// from the documented quotient by a few units in the last place, so its
// integer part is the same unless it lies within a hair of an integer; a
// group of four with any such lane is recomputed with the division. The
// scale is 0 when the reciprocal is not a usable finite number, which keeps
// every group on the exact path.
__attribute__((always_inline)) inline bool near_integer(V4 q, V4i in) {
    const V4 magic = splat(0x1.8p52);
    const V4 nearest = (q + magic) - magic;  // garbage for |q| >= 2^51, which only errs towards exact
    const V4 gap = q - nearest;
    const V4 abs_gap = gap < splat(0.0) ? -gap : gap;
    const V4 mag = q > splat(1.0) ? q : splat(1.0);
    const V4i near = in & (abs_gap <= mag * 1e-12);
    return (near[0] | near[1] | near[2] | near[3]) != 0;
}

inline double usable_scale(double s) { return std::isfinite(s) && s != 0 ? s : 0.0; }

struct Bins1 {
    const double* v;
    double lo, hi, width, cap, inv;  // inv = usable_scale(1 / width)
};

[[gnu::always_inline]] inline void classify_1d(const Bins1& p, size_t begin, size_t count, double* idx) {
    const Bins1 q = p;
    const double* v = q.v + begin;
    for_groups(v, v, count, idx, [q](V4 x, V4) __attribute__((always_inline)) {
        const V4i in = (x <= splat(q.hi)) & (x >= splat(q.lo)) & finite4(x);
        const V4 d = x - q.lo;
        V4 t = d * q.inv;
        if (q.inv == 0 || near_integer(t, in)) t = d / q.width;
        return in ? bin4(t, q.cap) : splat(-1.0);
    });
}

struct Bins2 {
    const double *xs, *ys;
    double xlo, xhi, ylo, yhi, sx, sy, nx, ny;
    double kx, ky;  // usable_scale(nx / sx), usable_scale(ny / sy)
};

[[gnu::always_inline]] inline void classify_2d(const Bins2& p, size_t begin, size_t count, double* idx) {
    const Bins2 q = p;
    for_groups(q.xs + begin, q.ys + begin, count, idx, [q](V4 x, V4 y) __attribute__((always_inline)) {
        const V4i in = finite4(x) & finite4(y) & (splat(q.xlo) <= x) & (x <= splat(q.xhi)) & (splat(q.ylo) <= y) &
                       (y <= splat(q.yhi));
        const V4 dx = x - q.xlo, dy = y - q.ylo;
        V4 tx = dx * q.kx, ty = dy * q.ky;
        if (q.kx == 0 || near_integer(tx, in)) tx = dx / q.sx * q.nx;
        if (q.ky == 0 || near_integer(ty, in)) ty = dy / q.sy * q.ny;
        return in ? bin4(tx, q.nx) + q.nx * bin4(ty, q.ny) : splat(-1.0);
    });
}

struct HexGrid {
    const double *xs, *ys;
    double x0, sx, y0, sy, nx, ny, n1;
};

// The count slot of each point: lattice-1 cells first, lattice-2 cells after
// them, -1 for a point counted nowhere. Both candidates are computed and one
// is selected per lane; which lattice wins is a coin toss for scattered data.
[[gnu::always_inline]] inline void classify_hex(const HexGrid& p, size_t begin, size_t count, double* idx) {
    const HexGrid g = p;
    for_groups(g.xs + begin, g.ys + begin, count, idx, [g](V4 x, V4 y) __attribute__((always_inline)) {
        const V4 zero = splat(0.0), one = splat(1.0), half = splat(0.5);
        V4 fx = (x - g.x0) / g.sx, fy = (y - g.y0) / g.sy;
        // More than one cell outside the lattices no candidate can be valid;
        // this also rejects non-finite points and keeps |f| small for floor4.
        const V4i in = (fx >= splat(-1.0)) & (fx <= splat(g.nx + 1.0)) & (fy >= splat(-1.0)) &
                       (fy <= splat(g.ny + 1.0));
        fx = in ? fx : zero;
        fy = in ? fy : zero;
        const V4 gx = floor4(fx), gy = floor4(fy);
        const V4 ux = fx - gx, uy = fy - gy;  // exact
        // Round half away from zero: up from .5 on the positive side, down on the negative.
        const V4 rx = gx + (((ux > half) | ((ux == half) & (fx >= zero))) ? one : zero);
        const V4 ry = gy + (((uy > half) | ((uy == half) & (fy >= zero))) ? one : zero);
        const V4 ax = fx - rx, ay = fy - ry;
        const V4 bx = ux - 0.5, by = uy - 0.5;
        const V4 d1 = 3 * (ay * ay) + ax * ax;
        const V4 d2 = 3 * (by * by) + bx * bx;
        const V4i ok1 = (rx >= zero) & (rx <= splat(g.nx)) & (ry >= zero) & (ry <= splat(g.ny));
        const V4i ok2 = (gx >= zero) & (gx < splat(g.nx)) & (gy >= zero) & (gy < splat(g.ny));
        const V4i first = d1 <= d2;
        const V4 slot = first ? rx + (g.nx + 1) * ry : g.n1 + gx + g.nx * gy;
        const V4i ok = in & (first ? ok1 : ok2);
        return ok ? slot : splat(-1.0);
    });
}

struct MinMax {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
};

// Finite minimum and maximum of p[b, e) folded into m, eight values a step in
// explicit vectors; a non-finite value is replaced by the neutral element of
// each reduction. (Which of two equal zeros wins is never visible: the range
// only enters sums and differences.)
[[gnu::always_inline]] inline MinMax scan_min_max(const double* p, size_t b, size_t e, MinMax m) {
    const double inf = std::numeric_limits<double>::infinity();
    V4 lo0 = splat(m.lo), lo1 = lo0, hi0 = splat(m.hi), hi1 = hi0;
    size_t i = b;
    for (; i + 8 <= e; i += 8) {
        __builtin_prefetch(p + i + 256);
        const V4 v0 = vec::load<V4>(p + i), v1 = vec::load<V4>(p + i + 4);
        const V4i f0 = finite4(v0), f1 = finite4(v1);
        const V4 a0 = f0 ? v0 : splat(inf), a1 = f1 ? v1 : splat(inf);
        const V4 z0 = f0 ? v0 : splat(-inf), z1 = f1 ? v1 : splat(-inf);
        lo0 = a0 < lo0 ? a0 : lo0;
        lo1 = a1 < lo1 ? a1 : lo1;
        hi0 = z0 > hi0 ? z0 : hi0;
        hi1 = z1 > hi1 ? z1 : hi1;
    }
    double lo = m.lo, hi = m.hi;
    for (int k = 0; k < 4; ++k) {
        lo = std::min({lo, lo0[k], lo1[k]});
        hi = std::max({hi, hi0[k], hi1[k]});
    }
    for (; i < e; ++i) {
        const double v = p[i];
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return MinMax{lo, hi};
}

std::pair<double, double> finite_min_max(std::span<const double> values, bool& any) {
    const double* p = values.data();
    MinMax m;
    if (values.size() < kParallelMinSamples) {
        m = simd::run<scan_min_max>(p, size_t{0}, values.size(), m);
    } else {
        m = tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, values.size(), kGrain), MinMax{},
            [p](const tbb::blocked_range<size_t>& r, MinMax acc) {
                return simd::run<scan_min_max>(p, r.begin(), r.end(), acc);
            },
            [](MinMax a, MinMax b) { return MinMax{std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; },
            tbb::simple_partitioner{});
    }
    any = m.lo <= m.hi;
    return {m.lo, m.hi};
}

}  // namespace

Histogram histogram(std::span<const double> values, uint32_t bins, std::optional<std::pair<double, double>> range,
                    bool density) {
    const uint64_t nbins = std::max<uint32_t>(bins, 1);
    // The edges need one entry more than the bins; that count must stay a
    // 32-bit bin number like every other.
    if (nbins == UINT32_MAX)
        throw UnaddressableSize("histogram: " + std::to_string(nbins) + " bins leave no room for the bin edges");
    check_alloc("histogram", histogram_request(bins), (2.0 * static_cast<double>(nbins) + 1.0) * 8.0);

    double lo = 0, hi = 1;
    if (range) {
        lo = range->first;
        hi = range->second;
    } else {
        bool any = false;
        auto mm = finite_min_max(values, any);
        if (any) {
            lo = mm.first;
            hi = mm.second;
        }
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = 0;
        hi = 1;
    }
    if (lo == hi) hi = lo + 1;

    Histogram out;
    const double width = (hi - lo) / static_cast<double>(nbins);
    out.edges.resize(nbins + 1);
    for (uint64_t i = 0; i <= nbins; ++i) out.edges[i] = lo + width * static_cast<double>(i);

    const Bins1 p{values.data(), lo, hi, width, static_cast<double>(nbins), usable_scale(1.0 / width)};
    auto counts = count_bins(values.size(), nbins,
                             [p](size_t b, size_t k, double* idx) { simd::run<classify_1d>(p, b, k, idx); });
    out.counts = std::move(counts);
    if (density) {
        double total = 0;
        for (double c : out.counts) total += c;
        const double norm = width * total;
        if (norm != 0)
            for (double& c : out.counts) c /= norm;
    }
    return out;
}

std::vector<double> hist2d(std::span<const double> xs, std::span<const double> ys, uint32_t nx, uint32_t ny,
                           double xlo, double xhi, double ylo, double yhi) {
    if (nx == 0 || ny == 0) throw ValueError("hist2d needs at least one bin on each axis; got nx=0 or ny=0");
    check_alloc("hist2d", hist2d_request(nx, ny), static_cast<double>(nx) * static_cast<double>(ny) * 8.0);

    const size_t n = std::min(xs.size(), ys.size());
    const double sx = xlo < xhi ? xhi - xlo : 1.0;
    const double sy = ylo < yhi ? yhi - ylo : 1.0;
    const double fnx = nx, fny = ny;
    const Bins2 p{xs.data(), ys.data(), xlo, xhi, ylo, yhi, sx, sy, fnx, fny, usable_scale(fnx / sx),
                  usable_scale(fny / sy)};
    return count_bins(n, uint64_t{nx} * ny,
                      [p](size_t b, size_t k, double* idx) { simd::run<classify_2d>(p, b, k, idx); });
}

namespace {

// Bounds of one hexbin axis: ordered, and widened when empty or undefined.
std::pair<double, double> hex_bounds(double a, double b) {
    double lo = std::fmin(a, b), hi = std::fmax(a, b);
    if (!(hi > lo)) {
        if (lo == 0 && hi == 0) return {-0.1, 0.1};
        lo -= std::fabs(lo) * 0.1;
        hi += std::fabs(hi) * 0.1;
    }
    return {lo, hi};
}

}  // namespace

namespace {

// The two hexagon lattices of a grid size: nx across, ny down; the corner
// lattice holds n1 centres, both together `total`.
struct HexLattices {
    uint64_t nx = 0, ny = 0, n1 = 0, total = 0;
};

HexLattices hex_lattices(uint32_t gridsize) {
    HexLattices l;
    l.nx = std::max<uint32_t>(gridsize, 1);
    l.ny = std::max<uint64_t>(static_cast<uint64_t>(static_cast<double>(l.nx) / 1.7320508075688772), 1);
    uint64_t n2 = 0;
    if (__builtin_mul_overflow(l.nx + 1, l.ny + 1, &l.n1) || __builtin_mul_overflow(l.nx, l.ny, &n2) ||
        __builtin_add_overflow(l.n1, n2, &l.total))
        throw UnaddressableSize("hexbin: gridsize " + std::to_string(l.nx) + " gives more hexagons than can be addressed");
    return l;
}

}  // namespace

std::string histogram_request(uint32_t bins) { return std::to_string(std::max<uint32_t>(bins, 1)) + " bins"; }

std::string hist2d_request(uint32_t nx, uint32_t ny) {
    return std::to_string(nx) + " x " + std::to_string(ny) + " bins";
}

std::string hexbin_request(uint32_t gridsize) { return std::to_string(hex_lattices(gridsize).total) + " hexagons"; }

std::vector<std::array<double, 3>> hexbin(std::span<const double> xs, std::span<const double> ys, uint32_t gridsize,
                                          double xlo, double xhi, double ylo, double yhi) {
    const auto [nx, ny, n1, total] = hex_lattices(gridsize);
    check_alloc("hexbin", hexbin_request(gridsize), static_cast<double>(total) * 24.0);

    auto [x_lo, x_hi] = hex_bounds(xlo, xhi);
    auto [y_lo, y_hi] = hex_bounds(ylo, yhi);
    const double eps = (x_hi - x_lo) * 1e-9;
    const double x0 = x_lo - eps;
    const double sx = (x_hi + eps - x0) / static_cast<double>(nx);
    const double y0 = y_lo;
    const double sy = (y_hi - y_lo) / static_cast<double>(ny);

    const size_t n = std::min(xs.size(), ys.size());
    const double* px = xs.data();
    const double* py = ys.data();
    const HexGrid g{px, py, x0, sx, y0, sy, static_cast<double>(nx), static_cast<double>(ny), static_cast<double>(n1)};
    auto counts =
        count_bins(n, total, [g](size_t b, size_t k, double* idx) { simd::run<classify_hex>(g, b, k, idx); });

    std::vector<std::array<double, 3>> out;
    out.reserve(total);
    for (uint64_t iy = 0; iy <= ny; ++iy)
        for (uint64_t ix = 0; ix <= nx; ++ix)
            out.push_back({x0 + sx * static_cast<double>(ix), y0 + sy * static_cast<double>(iy),
                           counts[ix + (nx + 1) * iy]});
    for (uint64_t iy = 0; iy < ny; ++iy)
        for (uint64_t ix = 0; ix < nx; ++ix)
            out.push_back({x0 + sx * (static_cast<double>(ix) + 0.5), y0 + sy * (static_cast<double>(iy) + 0.5),
                           counts[n1 + ix + nx * iy]});
    return out;
}

namespace {

// exp(a) for a <= 0 (or NaN), four lanes at once, within one unit in the last
// place of the C library's result, subnormal results included. A kernel
// density evaluates tens of millions of these, and the library call cannot be
// vectorised.
__attribute__((always_inline)) inline V4 exp_nonpositive(V4 a) {
    const double magic = 0x1.8p52;  // adding it rounds to an integer kept in the low mantissa bits
    const V4 m = {magic, magic, magic, magic};
    // Exponent bits are built in unsigned lanes: for NaN or far-out arguments
    // (masked out below) the signed arithmetic would overflow.
    typedef uint64_t V4u __attribute__((vector_size(32)));
    V4u mi;
    std::memcpy(&mi, &m, sizeof mi);
    const V4 kd = (a * 1.4426950408889634 + m) - m;
    // ln 2 split so that kd * hi is exact.
    const V4 r = (a - kd * 6.93147180369123816490e-01) - kd * 1.90821492927058770002e-10;
    // Taylor series on |r| <= ln2 / 2; degree 13 is below half an ulp there.
    V4 p = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = 1.0 + (r + (r * r) * p);
    // 2^k in two normal factors so that subnormal results round only once.
    const V4 k1 = (kd * 0.5 + m) - m;
    const V4 t1 = k1 + m, t2 = (kd - k1) + m;
    V4u i1, i2;
    std::memcpy(&i1, &t1, sizeof i1);
    std::memcpy(&i2, &t2, sizeof i2);
    i1 = ((i1 - mi) + 1023) << 52;
    i2 = ((i2 - mi) + 1023) << 52;
    V4 s1, s2;
    std::memcpy(&s1, &i1, sizeof s1);
    std::memcpy(&s2, &i2, sizeof s2);
    const V4 res = (p * s1) * s2;
    // Below the smallest subnormal (and at -inf) the result is 0; NaN stays NaN.
    const V4i under = a < -745.2;
    V4i bits;
    std::memcpy(&bits, &res, sizeof bits);
    bits &= ~under;
    V4 out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// Kernel sums for eight grid points. Each lane adds its terms in sample
// order, so the vector width (chosen at run time) does not change the result.
[[gnu::always_inline]] inline void kde_sums8(const double* samples, size_t n, const double* x8, double h,
                                             double* out8) {
    const V4 xa = {x8[0], x8[1], x8[2], x8[3]};
    const V4 xb = {x8[4], x8[5], x8[6], x8[7]};
    V4 acc_a = {0, 0, 0, 0}, acc_b = {0, 0, 0, 0};
    for (size_t j = 0; j < n; ++j) {
        const double s = samples[j];
        const V4 ua = (xa - s) / h;
        const V4 ub = (xb - s) / h;
        acc_a += exp_nonpositive(-0.5 * (ua * ua));
        acc_b += exp_nonpositive(-0.5 * (ub * ub));
    }
    for (int k = 0; k < 4; ++k) {
        out8[k] = acc_a[k];
        out8[k + 4] = acc_b[k];
    }
}

}  // namespace

std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid, double bandwidth) {
    std::vector<double> out(grid.size(), 0.0);
    // Non-finite samples carry no position: they are left out of the estimate.
    std::vector<double> s;
    s.reserve(samples.size());
    for (double v : samples)
        if (std::isfinite(v)) s.push_back(v);
    const size_t n = s.size();
    if (n == 0 || grid.empty()) return out;

    const double fn = static_cast<double>(n);
    double sum = 0;
    for (double v : s) sum += v;
    const double mean = sum / fn;
    double ss = 0;
    for (double v : s) ss += (v - mean) * (v - mean);
    const double variance = ss / fn;

    double h = bandwidth;
    if (!(h > 0)) {
        h = std::pow(fn, -0.2) * std::sqrt(variance);
        if (!(h > 0)) h = 1;
    }
    const double coef = 1.0 / (h * fn * 2.5066282746310002);

    const size_t blocks = (grid.size() + 7) / 8;
    auto run = [&](size_t b0, size_t b1) {
        for (size_t b = b0; b < b1; ++b) {
            double x8[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            double sums[8];
            const size_t first = b * 8, count = std::min<size_t>(8, grid.size() - first);
            for (size_t k = 0; k < count; ++k) x8[k] = grid[first + k];
            simd::run<kde_sums8>(s.data(), n, x8, h, sums);
            for (size_t k = 0; k < count; ++k) out[first + k] = coef * sums[k];
        }
    };
    if (n * grid.size() < (size_t{1} << 16))
        run(0, blocks);
    else
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end()); },
            tbb::simple_partitioner{});
    return out;
}

}  // namespace qb::plot
