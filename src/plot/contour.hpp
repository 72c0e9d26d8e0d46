// Contour computations on a regular grid in grid-index coordinates (x =
// column, y = row): iso-lines traced by marching squares and stitched into
// polylines, and filled contours rendered as an upsampled RGBA image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qb::plot {

struct ContourLine {
    uint64_t level = 0;  // position of the level in the caller's list
    bool closed = false;
    std::vector<std::array<double, 2>> points;
};

// Lines of every level in the caller's order; within a level the open
// polylines come first, then the closed ones.
std::vector<ContourLine> contour_lines(std::span<const double> values, uint32_t w, uint32_t h,
                                       std::span<const double> levels);

struct FilledContours {
    std::vector<uint8_t> rgba;  // width * height * 4, rows from the top
    uint64_t width = 0, height = 0;
};

// The image contourf_image makes of a w x h grid, in the words of its size
// guard and its allocation failure: "{W} x {H} px".
std::string contourf_request(uint32_t w, uint32_t h, uint32_t upsample);

// What contour_lines was asked for, in its allocation-failure message:
// "the lines of {n} levels over a {w} x {h} grid".
std::string contour_lines_request(size_t levels, uint32_t w, uint32_t h);

FilledContours contourf_image(std::span<const double> values, uint32_t w, uint32_t h, std::span<const double> edges,
                              std::span<const uint8_t> band_lut, uint32_t upsample);

}  // namespace qb::plot
