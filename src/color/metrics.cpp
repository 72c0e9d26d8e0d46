/*
 * Scores a colour table in CAM16-UCS. perceptual_uniformity measures how evenly consecutive
 * entries are spaced. cvd_safety_ratio compares the closest pair among up to sixteen samples
 * before and after simulate, using the shared pair search for both.
 */
#include "color/metrics.hpp"

#include "color/colorspace.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace qb::color {
namespace {

// Smallest distance over all unordered pairs; NaN distances are ignored and
// +inf means there was no pair.
double min_pair_distance(const std::vector<Vec3>& ucs) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < ucs.size(); ++i)
        for (size_t j = i + 1; j < ucs.size(); ++j) {
            const double d = cam16ucs_distance(ucs[i], ucs[j]);
            if (d < best) best = d;
        }
    return best;
}

}  // namespace

double perceptual_uniformity(std::span<const uint32_t> table) {
    const size_t n = table.size();
    if (n <= 2) return 0.0;
    std::vector<Vec3> ucs(n);
    for (size_t i = 0; i < n; ++i) ucs[i] = srgb_to_cam16ucs(table[i]);
    std::vector<double> d(n - 1);
    double sum = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        d[i] = cam16ucs_distance(ucs[i], ucs[i + 1]);
        sum += d[i];
    }
    // Mean step over the n - 1 gaps; steps 2 and 4 give m = 3, variance 1 and a result of 1/3.
    const double m = sum / static_cast<double>(n - 1);
    if (m <= 1e-9) return 0.0;
    double var = 0;
    for (double x : d) var += (x - m) * (x - m);
    return std::sqrt(var / static_cast<double>(n - 1)) / m;
}

double cvd_safety_ratio(std::span<const uint32_t> table, CvdKind kind) {
    const size_t n = table.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    std::vector<uint32_t> samples;
    if (n <= 16) {
        samples.assign(table.begin(), table.end());
    } else {
        // Sample k sits at k(n-1)/15, so the first and last entries are always taken; for n = 256
        // the picks are 0, 17, 34, ..., 255.
        for (size_t k = 0; k < 16; ++k) samples.push_back(table[k * (n - 1) / 15]);
    }
    std::vector<Vec3> ucs(samples.size()), sim(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ucs[i] = srgb_to_cam16ucs(samples[i]);
        sim[i] = srgb_to_cam16ucs(simulate(samples[i], kind));
    }
    // With one sample there is no pair, so f and h are both +inf, q is NaN, and neither clamp
    // below changes it.
    const double f = min_pair_distance(ucs);
    if (f <= 1e-9) return 1.0;
    const double h = min_pair_distance(sim);
    double q = h / f;
    if (q < 0) q = 0;
    if (q > 1) q = 1;
    return q;
}

}  // namespace qb::color
