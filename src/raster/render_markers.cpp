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
    // The stamp is laid out once under the linear part of t; each copy is
    // then only moved to its device position.
    DevicePath stamp;
    if (!build_device_path(node.stamp, Transform{t.a, t.b, t.c, t.d, 0, 0}, stamp)) return;
    const bool tinted = node.colors.has_value();
    std::optional<RasterStroke> stroke;
    if (node.stroke) stroke = to_raster_stroke(*node.stroke);
    const DeviceBox reach = target.visible.expand(
        node.stroke ? 2 + node.stroke->width * 4 * (std::abs(t.a) + std::abs(t.b) + std::abs(t.c) + std::abs(t.d)) : 1);
    for (size_t i = 0; i < node.positions.size(); ++i) {
        const Point p = node.positions[i];
        const double dx = t.e + t.a * p.x + t.c * p.y, dy = t.f + t.b * p.x + t.d * p.y;
        if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
        const DeviceBox b{stamp.bounds.x0 + dx, stamp.bounds.y0 + dy, stamp.bounds.x1 + dx, stamp.bounds.y1 + dy};
        if (!(reach.touches(b))) continue;
        std::optional<Color> fill = node.fill;
        if (tinted) {
            if (i < node.colors->size())
                fill = (*node.colors)[i];
            else
                fill.reset();
        }
        if (fill) fill_device_path(target, stamp, dx, dy, *fill, node.even_odd);
        if (stroke) stroke_device_path(target, stamp, dx, dy, *stroke, node.stroke->color, t);
    }
}

void cache_markers_node(RenderCache& cache, const MarkersNode& node, const Transform& t) {
    if (node.positions.size() < size_t{kTileMinPositions}) return;
    if (auto tiles = build_cached_stamp_tiles(node, t)) cache.stamps[&node] = std::move(tiles);
}

}  // namespace qb::raster
