// Paints beyond one colour in the raster: gradient fills, hatches over a
// fill, and Gouraud-shaded triangles, all scan-converted into the draw
// surface through the clips in force.
#pragma once

#include "raster/render_path.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// Fills `path` (moved by (dx, dy)) with the gradient; `t` maps the node's
// space, where the gradient lives, to the tile.
void fill_gradient_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                        const Gradient& g, const Transform& t);

// Draws the hatch inside `path` (moved by (dx, dy)), on the page's grid.
void hatch_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                const Hatch& h);

void draw_gouraud_node(RenderTarget& target, const GouraudNode& node, const Transform& t);

}  // namespace qb::raster
