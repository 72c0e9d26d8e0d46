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

#pragma GCC diagnostic ignored "-Wpsabi"

namespace qb::plot {

namespace {

// Inputs shorter than this are counted on the calling thread; thread-local
// count arrays are only worth it when the bins are few and the samples many.
constexpr size_t kParallelMinSamples = size_t{1} << 16;
constexpr size_t kParallelMaxBins = size_t{1} << 16;
constexpr size_t kGrain = size_t{1} << 15;

// Counts n samples into nbins bins. `bin_of(i)` returns the bin of sample i or
// a negative value to skip it. Per-thread integer counts are summed at the
// end, so the result is exact whatever the number of workers. Counts are kept
// as doubles, exact up to 2^53 samples.
template <class BinOf>
std::vector<double> count_bins(size_t n, size_t nbins, BinOf bin_of) {
    std::vector<double> counts(nbins, 0.0);
    if (n < kParallelMinSamples || nbins > kParallelMaxBins) {
        for (size_t i = 0; i < n; ++i) {
            const int64_t b = bin_of(i);
            if (b >= 0) counts[static_cast<size_t>(b)] += 1.0;
        }
        return counts;
    }
    tbb::enumerable_thread_specific<std::vector<uint64_t>> local([nbins] { return std::vector<uint64_t>(nbins, 0); });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, kGrain), [&](const tbb::blocked_range<size_t>& r) {
        uint64_t* c = local.local().data();
        const BinOf f = bin_of;  // a private copy keeps the captured values in registers
        for (size_t i = r.begin(); i < r.end(); ++i) {
            const int64_t b = f(i);
            if (b >= 0) ++c[b];
        }
    });
    std::vector<uint64_t> sum(nbins, 0);
    for (const auto& c : local)
        for (size_t b = 0; b < nbins; ++b) sum[b] += c[b];
    for (size_t b = 0; b < nbins; ++b) counts[b] = static_cast<double>(sum[b]);
    return counts;
}

// The integer part of q (q >= 0 expected), saturating: NaN gives 0 and
// anything at or beyond `cap` gives cap - 1.
inline int64_t bin_index(double q, uint64_t cap) {
    if (q >= static_cast<double>(cap)) return static_cast<int64_t>(cap - 1);
    if (q > 0) return static_cast<int64_t>(q);
    return 0;
}

std::pair<double, double> finite_min_max(std::span<const double> values, bool& any) {
    struct MinMax {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
    };
    auto scan = [&](size_t b, size_t e, MinMax m) {
        for (size_t i = b; i < e; ++i) {
            const double v = values[i];
            if (!std::isfinite(v)) continue;
            m.lo = std::min(m.lo, v);
            m.hi = std::max(m.hi, v);
        }
        return m;
    };
    MinMax m;
    if (values.size() < kParallelMinSamples) {
        m = scan(0, values.size(), m);
    } else {
        m = tbb::parallel_reduce(
            tbb::blocked_range<size_t>(0, values.size(), kGrain), MinMax{},
            [&](const tbb::blocked_range<size_t>& r, MinMax acc) { return scan(r.begin(), r.end(), acc); },
            [](MinMax a, MinMax b) { return MinMax{std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; });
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
        throw InternalError("histogram: " + std::to_string(nbins) + " bins leave no room for the bin edges");
    check_alloc("histogram", std::to_string(nbins) + " bins", (2.0 * static_cast<double>(nbins) + 1.0) * 8.0);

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

    const double* v = values.data();
    auto counts = count_bins(values.size(), nbins, [=](size_t i) -> int64_t {
        const double x = v[i];
        if (x > hi || !std::isfinite(x) || x < lo) return -1;
        return bin_index((x - lo) / width, nbins);
    });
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
    check_alloc("hist2d", std::to_string(nx) + " x " + std::to_string(ny) + " bins",
                static_cast<double>(nx) * static_cast<double>(ny) * 8.0);

    const size_t n = std::min(xs.size(), ys.size());
    const double sx = xlo < xhi ? xhi - xlo : 1.0;
    const double sy = ylo < yhi ? yhi - ylo : 1.0;
    const double fnx = nx, fny = ny;
    const double* px = xs.data();
    const double* py = ys.data();
    return count_bins(n, uint64_t{nx} * ny, [=](size_t i) -> int64_t {
        const double x = px[i], y = py[i];
        if (!std::isfinite(x) || !std::isfinite(y)) return -1;
        if (!(xlo <= x && x <= xhi && ylo <= y && y <= yhi)) return -1;
        const int64_t ix = bin_index((x - xlo) / sx * fnx, nx);
        const int64_t iy = bin_index((y - ylo) / sy * fny, ny);
        return ix + static_cast<int64_t>(nx) * iy;
    });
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

// floor and round-half-away-from-zero for |v| well inside the int64 range.
// Branch-free: the fractions are random, so branches would mispredict.
inline int64_t floor_i(double v) {
    const int64_t t = static_cast<int64_t>(v);
    return t - static_cast<int64_t>(static_cast<double>(t) > v);
}
inline int64_t round_i(double v) {
    const int64_t t = static_cast<int64_t>(v);
    const double frac = v - static_cast<double>(t);
    return t + static_cast<int64_t>(frac >= 0.5) - static_cast<int64_t>(frac <= -0.5);
}

}  // namespace

std::vector<std::array<double, 3>> hexbin(std::span<const double> xs, std::span<const double> ys, uint32_t gridsize,
                                          double xlo, double xhi, double ylo, double yhi) {
    const uint64_t nx = std::max<uint32_t>(gridsize, 1);
    const uint64_t ny = std::max<uint64_t>(static_cast<uint64_t>(static_cast<double>(nx) / 1.7320508075688772), 1);
    uint64_t n1 = 0, n2 = 0, total = 0;
    if (__builtin_mul_overflow(nx + 1, ny + 1, &n1) || __builtin_mul_overflow(nx, ny, &n2) ||
        __builtin_add_overflow(n1, n2, &total))
        throw InternalError("hexbin: gridsize " + std::to_string(nx) + " gives more hexagons than can be addressed");
    check_alloc("hexbin", std::to_string(total) + " hexagons", static_cast<double>(total) * 24.0);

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
    const double fnx = static_cast<double>(nx), fny = static_cast<double>(ny);
    const int64_t inx = static_cast<int64_t>(nx), iny = static_cast<int64_t>(ny), in1 = static_cast<int64_t>(n1);
    // Lattice-1 cells come first in the count array, lattice-2 cells after.
    auto counts = count_bins(n, total, [=](size_t i) -> int64_t {
        const double x = px[i], y = py[i];
        if (!std::isfinite(x) || !std::isfinite(y)) return -1;
        const double fx = (x - x0) / sx, fy = (y - y0) / sy;
        // Beyond one cell outside the lattices no candidate can be valid; this
        // also keeps the integer conversions below in range.
        if (!(fx >= -1.0 && fx <= fnx + 1.0 && fy >= -1.0 && fy <= fny + 1.0)) return -1;
        const int64_t rx = round_i(fx), ry = round_i(fy);
        const int64_t gx = floor_i(fx), gy = floor_i(fy);
        const double ax = fx - static_cast<double>(rx), ay = fy - static_cast<double>(ry);
        const double bx = fx - static_cast<double>(gx) - 0.5, by = fy - static_cast<double>(gy) - 0.5;
        const double d1 = 3 * (ay * ay) + ax * ax;
        const double d2 = 3 * (by * by) + bx * bx;
        // Both candidates are computed and one is selected without a branch:
        // which lattice wins is a coin toss for scattered data.
        const bool ok1 = (rx >= 0) & (rx <= inx) & (ry >= 0) & (ry <= iny);
        const bool ok2 = (gx >= 0) & (gx < inx) & (gy >= 0) & (gy < iny);
        const int64_t idx1 = rx + (inx + 1) * ry;
        const int64_t idx2 = in1 + gx + inx * gy;
        const bool first = d1 <= d2;
        const int64_t idx = first ? idx1 : idx2;
        const bool ok = first ? ok1 : ok2;
        return ok ? idx : -1;
    });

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

typedef double V4 __attribute__((vector_size(32)));
typedef int64_t V4i __attribute__((vector_size(32)));

// exp(a) for a <= 0 (or NaN), four lanes at once, within one unit in the last
// place of the C library's result, subnormal results included. A kernel
// density evaluates tens of millions of these, and the library call cannot be
// vectorised.
__attribute__((always_inline)) inline V4 exp_nonpositive(V4 a) {
    const double magic = 0x1.8p52;  // adding it rounds to an integer kept in the low mantissa bits
    const V4 m = {magic, magic, magic, magic};
    V4i mi;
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
    V4i i1, i2;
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
__attribute__((target_clones("avx2", "default"))) void kde_sums8(const double* samples, size_t n, const double* x8,
                                                                 double h, double* out8) {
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
            kde_sums8(s.data(), n, x8, h, sums);
            for (size_t k = 0; k < count; ++k) out[first + k] = coef * sums[k];
        }
    };
    if (n * grid.size() < (size_t{1} << 16))
        run(0, blocks);
    else
        tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1),
                          [&](const tbb::blocked_range<size_t>& r) { run(r.begin(), r.end()); });
    return out;
}

}  // namespace qb::plot
