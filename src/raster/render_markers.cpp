/*
 * Draws marker nodes, each a stamp path repeated at many positions. With at least
 * kTileMinPositions markers it first tries pre-rendered stamp tiles, taken from the render cache
 * (filled by cache_markers_node) or built for the node. Otherwise, or when tiled drawing declines,
 * MarkerPaths lays the stamp out once and fills and strokes it moved to each position.
 */
#include "raster/render_markers.hpp"

#include <cmath>
#include <optional>

#include "raster/render_path.hpp"
#include "raster/stamp_tiles.hpp"

namespace qb::raster {

namespace {

std::shared_ptr<const StampTiles> tiles_for(const MarkersNode& node, const Transform& t) {
    return build_stamp_tiles(node.stamp, node.fill, node.stroke, node.even_odd, node.colors.has_value(), t);
}

}  // namespace

void draw_markers_node(RenderTarget& target, const MarkersNode& node, const Transform& t) {
    if (node.positions.empty()) return;
    // With a render cache, only its tiles are used; a node missing from it falls through to path
    // drawing rather than building tiles per band.
    if (node.positions.size() >= size_t{kTileMinPositions}) {
        // Many markers: one integer blit of a pre-rendered tile each, the
        // tiles from the render's cache or made for this node now.
        std::shared_ptr<const StampTiles> own;
        const StampTiles* tiles = nullptr;
        if (target.cache) {
            const auto it = target.cache->stamps.find(&node);
            if (it != target.cache->stamps.end()) tiles = it->second.get();
        } else {
            own = tiles_for(node, t);
            tiles = own.get();
        }
        if (tiles && draw_markers_tiled(target, node, t, *tiles)) return;
    }
    const MarkerPaths paths(node, t);
    if (!paths.usable()) return;
    for (size_t i = 0; i < node.positions.size(); ++i) paths.draw(target, i);
}

MarkerPaths::MarkerPaths(const MarkersNode& node, const Transform& t) : node_(node), t_(t) {
    // Only the linear part of t is applied; draw adds each marker's translation.
    usable_ = build_device_path(node.stamp, Transform{t.a, t.b, t.c, t.d, 0, 0}, stamp_);
    if (node.stroke) {
        stroke_ = to_raster_stroke(*node.stroke);
        // Cull margin around the visible box in device pixels: stroke width 1 under the identity
        // gives 2 + 1 * 4 * 2 = 10.
        reach_ = 2 + node.stroke->width * 4 * (std::abs(t.a) + std::abs(t.b) + std::abs(t.c) + std::abs(t.d));
    }
}

void MarkerPaths::draw(RenderTarget& target, size_t i) const {
    const Transform& t = t_;
    const Point p = node_.positions[i];
    const double dx = t.e + t.a * p.x + t.c * p.y, dy = t.f + t.b * p.x + t.d * p.y;
    if (!std::isfinite(dx) || !std::isfinite(dy)) return;
    const DeviceBox reach = target.visible.expand(reach_);
    const DeviceBox b{stamp_.bounds.x0 + dx, stamp_.bounds.y0 + dy, stamp_.bounds.x1 + dx, stamp_.bounds.y1 + dy};
    if (!(reach.touches(b))) return;
    std::optional<Color> fill = node_.fill;
    // Per-marker colours replace the fill; a marker past the end of the list is stroked only.
    if (node_.colors) {
        if (i < node_.colors->size())
            fill = (*node_.colors)[i];
        else
            fill.reset();
    }
    if (fill) fill_device_path(target, stamp_, dx, dy, *fill, node_.even_odd);
    if (stroke_) stroke_device_path(target, stamp_, dx, dy, *stroke_, node_.stroke->color, t);
}

void cache_markers_node(RenderCache& cache, const MarkersNode& node, const Transform& t) {
    // Smaller nodes are drawn by paths, so no tiles are cached for them.
    if (node.positions.size() < size_t{kTileMinPositions}) return;
    if (auto tiles = build_cached_stamp_tiles(node, t)) cache.stamps[&node] = std::move(tiles);
}

}  // namespace qb::raster
