// Paints beyond one colour in the raster: gradient fills, hatches over a
// fill, and Gouraud-shaded triangles, all scan-converted into the draw
// surface through the clips in force.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/render_path.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// The gradient's colours as premultiplied ARGB32 words at kGradientTable
// even steps along it: a step of 1/4095 moves a channel by at most 255/4095
// of a level. Made once per gradient for a banded render (its cache).
inline constexpr int kGradientTable = 4096;
std::vector<uint32_t> gradient_table(const Gradient& g);

// Fills `path` (moved by (dx, dy)) with the gradient; `t` maps the node's
// space, where the gradient lives, to the tile.
void fill_gradient_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                        const Gradient& g, const Transform& t);

// Draws the hatch inside `path` (moved by (dx, dy)), on the page's grid.
void hatch_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                const Hatch& h);

void draw_gouraud_node(RenderTarget& target, const GouraudNode& node, const Transform& t);

}  // namespace qb::raster
