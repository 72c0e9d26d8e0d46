// Dense series strokes as the outline of what they cover. A round-capped,
// round-joined solid stroke covers the points within half its width of the
// path: the union of one capsule per segment. When each subpath runs
// monotonically in x, every vertical line meets that union in one interval
// (the path's points within reach of the line form one connected piece, and
// each reaches a stretch around its own height). A long noisy series drawn
// across a plot, dozens of segments per pixel column, is then filled as the
// polygon through the interval ends, a few per pixel, instead of being
// stroked segment by segment; the stroke's outline edges there pile up by
// the hundred in every pixel row.
#pragma once

#include <optional>

#include "raster/render_path.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// The outline of `path` (device pixels) stroked with `stroke` under the
// linear map `lin`, as closed polygons in device pixels ready to fill with
// the nonzero rule (one per subpath; none when no part reaches the columns),
// when the stroke qualifies: solid, round caps and joins, a round pen (no
// shear, equal scales) half a pixel to 128 pixels wide, straight segments,
// every subpath monotonic in x, and on average at least four segments per
// pixel column. Only columns [x_lo, x_hi] need to be right; the polygons are
// cut off a little beyond. Nothing when the stroke does not qualify.
std::optional<DevicePath> dense_stroke_outline(const DevicePath& path, const RasterStroke& stroke,
                                               const Transform& lin, double x_lo, double x_hi);

}  // namespace qb::raster
