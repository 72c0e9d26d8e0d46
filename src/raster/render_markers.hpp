// Marker nodes in raster output: one stamp path placed at many positions.
#pragma once

#include "raster/render_cache.hpp"
#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

void draw_markers_node(RenderTarget& target, const MarkersNode& node, const Transform& t);

// Called by build_render_cache for every marker node before a banded render,
// so that anything a node's markers need prepared is prepared once per render
// rather than once per band.
void cache_markers_node(RenderCache& cache, const MarkersNode& node, const Transform& t);

}  // namespace qb::raster
