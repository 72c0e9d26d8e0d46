#include "raster/render_cache.hpp"

#include "raster/envelope.hpp"
#include "raster/render_image.hpp"
#include "raster/render_markers.hpp"

namespace qb::raster {

void build_render_cache(const std::vector<Node>& nodes, const Transform& t, RenderCache& cache) {
    for (const Node& node : nodes) {
        if (const auto* im = std::get_if<ImageNode>(&node)) {
            const auto [tw, th] = image_target_size(*im, t);
            if (auto pm = image_pixmap(*im, tw, th)) cache.images[{image_identity(im->image), tw, th}] = std::move(pm);
        } else if (const auto* mk = std::get_if<MarkersNode>(&node)) {
            cache_markers_node(cache, *mk, t);
        } else if (const auto* pn = std::get_if<PathNode>(&node)) {
            if (pn->path.points.size() >= kCachedPathPoints && (pn->fill || pn->stroke)) {
                auto dp = std::make_shared<DevicePath>();
                if (!build_device_path(pn->path, t, *dp)) {
                    cache.paths[pn] = nullptr;
                    continue;
                }
                if (pn->stroke && pn->stroke->color.a != 0) {
                    const RasterStroke rs = to_raster_stroke(*pn->stroke);
                    if (std::optional<Path> outline =
                            dense_stroke_outline(*dp, rs, rs.width, t, 0, double(cache.raster_width))) {
                        auto fill = std::make_shared<DevicePath>();
                        cache.dense_strokes[pn] =
                            build_device_path(*outline, Transform{}, *fill) ? std::move(fill) : nullptr;
                    }
                }
                cache.paths[pn] = std::move(dp);
            }
        } else if (const auto* g = std::get_if<Group>(&node)) {
            build_render_cache(g->children, t.then_local(g->transform), cache);
        }
    }
}

}  // namespace qb::raster
