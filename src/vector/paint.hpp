// What the vector writers share of paints beyond one colour: the tile of a
// hatch pattern and the map that anchors it to the page.
#pragma once

#include <optional>

#include "scene/paint.hpp"
#include "scene/scene.hpp"

namespace qb::vector {

// The shapes of one cell of the hatch ([0, kHatchCell] square on the page's
// grid), those crossing the cell's edges whole: the pattern's tile clips
// them, and the neighbouring tiles draw the rest.
HatchShapes hatch_tile(const Hatch& h);

// The inverse of `m` (zeros kept positive, so identical maps write
// identically); nullopt when it is singular or not finite. A pattern on the
// page's grid is placed by the inverse of the transform in force.
std::optional<Transform> inverse(const Transform& m);

}  // namespace qb::vector
