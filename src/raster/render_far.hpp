// Geometry reaching far outside a tile, cut down before it is drawn: cairo
// holds coordinates in 24.8 fixed point (about 8.4 million pixels) and wraps
// beyond, and the coverage rasterizer would spend its time on parts that
// cannot show. Curves are flattened where they can matter (their chord
// elsewhere), polygons are clipped to a box keeping every winding number
// inside it, and stroked polylines are cut into the pieces that cross the
// box, each with the dash phase it starts at.
#pragma once

#include <vector>

#include "raster/render_path.hpp"

namespace qb::raster {

// Splits a cubic at its middle (de Casteljau) into two halves.
void split_cubic(const Point (&c)[4], Point (&left)[4], Point (&right)[4]);

// The path moved by (dx, dy) as closed polygons clipped to `r`, for fills
// and clip masks; false when nothing is left.
bool clip_for_fill(const DevicePath& p, double dx, double dy, const DeviceBox& r, DevicePath& out);

// An open (or, when nothing was cut, closed) polyline of a clipped stroke and
// the distance along the path, in the stroke's own units, where it starts:
// the dash phase of the piece.
struct StrokePiece {
    std::vector<Point> pts;
    bool closed = false;
    double start = 0;
};

// The parts of the path moved by (dx, dy) inside `r`; `lin` is the pen's
// linear map (for the lengths along the path).
std::vector<StrokePiece> clip_for_stroke(const DevicePath& p, double dx, double dy, const DeviceBox& r,
                                         const Transform& lin);

}  // namespace qb::raster
