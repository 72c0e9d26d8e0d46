// Strokes as polygons: every segment becomes a quadrilateral, every corner a
// join wedge (miter, round or bevel) and every open end a cap, all in the
// same orientation, so that their union under the nonzero rule is the stroke.
// The outline is laid out in the pen's own space (the node's space, where the
// pen is round and the dashes have their lengths) and mapped to device
// pixels by the linear part of the transform.
#pragma once

#include <cstddef>

#include "raster/coverage.hpp"
#include "raster/render_path.hpp"

namespace qb::raster {

// `path` moved by (dx, dy), stroked `width` wide (in pen space) with the cap,
// join and (when `dashed`) dash pattern of `stroke` entered `dash_offset`
// along, under the invertible linear map `lin`, as polygons of one
// orientation whose edges go straight into the coverage rasterizer. Only
// what can reach the device box `keep` needs to come out (the rest may or
// may not).
void stroke_polygons(const DevicePath& path, double dx, double dy, const RasterStroke& stroke, double width,
                     bool dashed, double dash_offset, const Transform& lin, const DeviceBox& keep,
                     CoverageRasterizer& sink);

}  // namespace qb::raster
