// Marker nodes in raster output: one stamp path placed at many positions.
#pragma once

#include <optional>

#include "raster/render_cache.hpp"
#include "raster/render_path.hpp"
#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

void draw_markers_node(RenderTarget& target, const MarkersNode& node, const Transform& t);

// The markers of a node filled and stroked as paths, one at a time: the
// stamp laid out once under the linear part of the transform, each copy
// moved to its device position.
class MarkerPaths {
public:
    MarkerPaths(const MarkersNode& node, const Transform& t);
    // False when the stamp cannot be laid out (nothing is drawn then).
    bool usable() const { return usable_; }
    // Draws marker i (its entry of `colors`, or the node's fill, then the
    // stroke), unless it cannot reach the visible part of the target.
    void draw(RenderTarget& target, size_t i) const;

private:
    const MarkersNode& node_;
    Transform t_;
    DevicePath stamp_;
    std::optional<RasterStroke> stroke_;
    double reach_ = 1;  // how far a marker's ink reaches past its stamp's bounds
    bool usable_ = false;
};

// Called by build_render_cache for every marker node before a banded render,
// so that anything a node's markers need prepared is prepared once per render
// rather than once per band.
void cache_markers_node(RenderCache& cache, const MarkersNode& node, const Transform& t);

}  // namespace qb::raster
