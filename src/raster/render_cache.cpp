/*
 * Fills a RenderCache with work done once before drawing: image pixmaps at their device size,
 * marker data, gradient colour tables shared between gradients with equal stops, device paths and
 * stroke outlines for large paths, per-strip triangle lists for Gouraud meshes, and text boxes.
 * build_render_cache walks the scene's leaves and hands each leaf and its transform to cache_node,
 * which dispatches on the node's kind.
 */
#include "raster/render_cache.hpp"

#include "raster/envelope.hpp"
#include "raster/render_image.hpp"
#include "raster/render_markers.hpp"
#include "raster/render_paint.hpp"
#include "raster/render_text.hpp"
#include "scene/walk.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qb::raster {

namespace {

void cache_node(const Node& node, const Transform& t, RenderCache& cache) {
    if (const auto* im = std::get_if<ImageNode>(&node)) {
        const auto [tw, th] = image_target_size(*im, t);
        // Keyed by image identity and target size, so the same image drawn at two sizes gets two
        // entries; nothing is stored when image_pixmap yields nothing.
        if (auto pm = image_pixmap(*im, tw, th)) cache.images[{image_identity(im->image), tw, th}] = std::move(pm);
    } else if (const auto* mk = std::get_if<MarkersNode>(&node)) {
        cache_markers_node(cache, *mk, t);
    } else if (const auto* pn = std::get_if<PathNode>(&node)) {
        if (pn->gradient && !cache.gradients.count(pn->gradient.get())) {
            // The key is the raw bytes of each stop's offset plus its four colour bytes, so
            // gradients with identical stops find one table in gradients_by_stops and share it.
            std::string key;
            key.reserve(pn->gradient->stops.size() * (sizeof(double) + 4));
            for (const ColorStop& st : pn->gradient->stops) {
                key.append(reinterpret_cast<const char*>(&st.offset), sizeof st.offset);
                key.append({char(st.color.r), char(st.color.g), char(st.color.b), char(st.color.a)});
            }
            auto& table = cache.gradients_by_stops[key];
            if (!table) table = std::make_shared<const std::vector<uint32_t>>(gradient_table(*pn->gradient));
            cache.gradients[pn->gradient.get()] = table;
        }
        // Only paths of at least kCachedPathPoints points that are filled or stroked are converted
        // here.
        if (pn->path.points.size() >= kCachedPathPoints && (pn->fill || pn->stroke)) {
            auto dp = std::make_shared<DevicePath>();
            if (!build_device_path(pn->path, t, *dp)) {
                // A failed conversion is still recorded, as a null entry.
                cache.paths[pn] = nullptr;
                return;
            }
            if (pn->stroke && pn->stroke->color.a != 0) {
                std::optional<DevicePath> outline =
                    dense_stroke_outline(*dp, to_raster_stroke(*pn->stroke), t, 0, double(cache.raster_width));
                // No entry when no outline was produced; an outline with no verbs is stored as
                // null.
                if (outline)
                    cache.dense_strokes[pn] =
                        outline->verbs.empty() ? nullptr : std::make_shared<DevicePath>(std::move(*outline));
            }
            cache.paths[pn] = std::move(dp);
        }
    } else if (const auto* gn = std::get_if<GouraudNode>(&node)) {
        if (gn->points.size() / 3 > 0xFFFFFFFFu) return;  // beyond the index type: bands scan every triangle
        auto mesh = std::make_shared<MeshStrips>();
        const double rows = double(cache.raster_height);
        // Ceiling division: a raster of H rows gets ceil(H / kMeshStripRows) strips.
        const size_t count = (cache.raster_height + kMeshStripRows - 1) / kMeshStripRows;
        if (count == 0) return;
        mesh->strips.resize(count);
        // Each triangle's strips, counted first so every list is sized once.
        // The strips of every triangle in parallel (a large mesh has
        // millions), then counted.
        std::vector<std::pair<uint32_t, uint32_t>> span(gn->points.size() / 3, {1, 0});
        parallel::for_each_range(span.size(), 16384, [&](size_t n0, size_t n1) {
            const double last = double(count - 1);
            for (size_t n = n0; n < n1; ++n) {
                double lo = INFINITY, hi = -INFINITY;
                for (size_t i = 0; i < 3; ++i) {
                    const Point& q = gn->points[3 * n + i];
                    // Only the device y of each vertex matters for strips, taken from the
                    // transform's b, d and f terms.
                    const double y = t.b * q.x + t.d * q.y + t.f;
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                }
                // Triangles wholly above or below the raster, or with a NaN y, keep the empty
                // span.
                if (!(hi >= -1) || !(lo <= rows + 1)) continue;  // NaN too
                // Floors taken on integers (a library call each otherwise),
                // the rows first brought within a strip of the raster,
                // which leaves the clamped strips as they were.
                auto strip = [&](double y) {
                    const double v = std::clamp(y, -2.0 * kMeshStripRows, rows + 2.0 * kMeshStripRows) / kMeshStripRows;
                    // int() truncates toward zero, so one is subtracted when v is negative and not
                    // whole: v = -0.5 gives 0 - 1 = -1, clamped to strip 0; v = 2.7 gives 2.
                    const int i = int(v);
                    return uint32_t(std::clamp(double(i - int(v < i)), 0.0, last));
                };
                // One row of margin on each side, so a triangle touching a strip edge is listed in
                // both strips.
                const uint32_t s0 = strip(lo - 1), s1 = strip(hi + 1);
                span[n] = {s0, s1};
            }
        });
        std::vector<size_t> sizes(count, 0);
        for (const auto& [s0, s1] : span)
            for (uint32_t s = s0; s <= s1; ++s) ++sizes[s];
        for (size_t s = 0; s < count; ++s) mesh->strips[s].reserve(sizes[s]);
        // Triangles are appended in index order, so every strip's list is ascending.
        for (size_t k = 0; k < span.size(); ++k)
            for (uint32_t s = span[k].first; s <= span[k].second && span[k].first <= span[k].second; ++s)
                mesh->strips[s].push_back(uint32_t(k));
        cache.meshes[gn] = std::move(mesh);
    } else if (const auto* tx = std::get_if<TextNode>(&node)) {
        std::array<double, 4> box;
        // Only visible text whose box text_node_box can compute gets an entry.
        if (tx->color.a != 0 && text_node_box(*tx, cache.glyphs, box.data())) cache.text_boxes[tx] = box;
    }
}

}  // namespace

void build_render_cache(const std::vector<Node>& nodes, const Transform& t, RenderCache& cache) {
    // Each leaf is cached under the transform m the walk passes with it, not under t.
    walk_leaves(nodes, t, [&](const Node& node, const Transform& m) { cache_node(node, m, cache); });
}

}  // namespace qb::raster
