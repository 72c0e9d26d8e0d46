// Counting and smoothing behind histogram-like plots: 1D and 2D histograms,
// hexagonal binning on two interleaved lattices and a Gaussian kernel density.
// Counts are doubles (1.0 per sample); non-finite samples are never counted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qb::plot {

struct Histogram {
    std::vector<double> edges;   // nbins + 1
    std::vector<double> counts;  // nbins
};

Histogram histogram(std::span<const double> values, uint32_t bins,
                    std::optional<std::pair<double, double>> range, bool density);

// Flat nx * ny counts; x-bin ix and y-bin iy at ix + nx * iy.
std::vector<double> hist2d(std::span<const double> xs, std::span<const double> ys, uint32_t nx, uint32_t ny,
                           double xlo, double xhi, double ylo, double yhi);

// (x, y, count) for every centre of both lattices, lattice 1 first.
std::vector<std::array<double, 3>> hexbin(std::span<const double> xs, std::span<const double> ys,
                                          uint32_t gridsize, double xlo, double xhi, double ylo, double yhi);

// What each computation asks memory for, in the words its size guard and its
// allocation failure use: "{n} bins", "{nx} x {ny} bins", "{n} hexagons".
std::string histogram_request(uint32_t bins);
std::string hist2d_request(uint32_t nx, uint32_t ny);
std::string hexbin_request(uint32_t gridsize);

// One density per grid point.
std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid, double bandwidth);

}  // namespace qb::plot
