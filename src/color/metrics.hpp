// Perceptual quality measures of colormap tables, in CAM16-UCS.
#pragma once

#include "color/cvd.hpp"

#include <cstdint>
#include <span>

namespace qb::color {

// Coefficient of variation (population standard deviation over the mean) of
// the distances between consecutive entries; 0 for 2 entries or fewer and for
// a table whose steps are all (nearly) zero.
double perceptual_uniformity(std::span<const uint32_t> table);

// How much of the table's smallest pairwise distance (over up to 16 evenly
// spread samples) survives simulation of `kind`: in [0, 1], 1 when the table
// already holds two (nearly) equal samples, NaN for an empty or single-entry
// table.
double cvd_safety_ratio(std::span<const uint32_t> table, CvdKind kind);

}  // namespace qb::color
