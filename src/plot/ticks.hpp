// Tick positions with labels, and single-pass finite range reductions used
// while autoscaling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qb::plot {

struct Tick {
    double value;
    std::string label;
};

// The "nice" step (1, 2, 2.5 or 5 times a power of ten) for a span and a tick budget.
double nice_step(double span, double n);

std::vector<Tick> nice_ticks(double vmin, double vmax, uint32_t max_ticks);

using Range = std::pair<double, double>;

std::optional<Range> data_range(std::span<const double> values);
std::optional<Range> positive_range(std::span<const double> values);
std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets,
                                  bool two_sided);
std::optional<std::pair<Range, Range>> paired_range(std::span<const double> xs,
                                                    std::span<const double> ys);

}  // namespace qb::plot
