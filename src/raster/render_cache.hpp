// What a banded render prepares once, before its bands start, so that every
// band does not redo it: images resampled to device resolution, glyph
// outlines and the boxes of text nodes (and, from the marker tiles,
// pre-rendered marker stamps). Built on the rendering thread,
// then only read, by all bands at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "raster/render_path.hpp"
#include "scene/images.hpp"
#include "scene/scene.hpp"
#include "text/outline.hpp"

namespace qb::raster {

// Paths with at least this many points are laid out in device space once per
// banded render instead of once per band.
inline constexpr size_t kCachedPathPoints = 512;

// Premultiplied pixels in cairo's ARGB32 layout (one native-endian word per
// pixel), ready to be wrapped in an image surface without a copy.
struct Pixmap {
    ImageBuffer<uint32_t> argb;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Pre-rendered copies of one marker stamp; defined with the marker tiles.
struct StampTiles;

// The triangles of a Gouraud mesh sorted by the strips of kMeshStripRows
// raster rows their box meets (a triangle listed in each), so a band visits
// only its own.
inline constexpr int kMeshStripRows = 32;
struct MeshStrips {
    std::vector<std::vector<uint32_t>> strips;
};

struct RenderCache {
    // Identity of an image's shared pixel buffer and the size it is drawn at.
    struct ImageKey {
        const void* buffer = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const ImageKey&, const ImageKey&) = default;
    };
    struct ImageKeyHash {
        size_t operator()(const ImageKey& k) const {
            const size_t h = std::hash<const void*>{}(k.buffer);
            return h ^ (std::hash<uint64_t>{}((uint64_t{k.width} << 32) | k.height) + 0x9e3779b97f4a7c15ULL +
                        (h << 6) + (h >> 2));
        }
    };

    std::unordered_map<ImageKey, std::shared_ptr<const Pixmap>, ImageKeyHash> images;
    // Keyed by the node's address, stable while the scene is borrowed.
    std::unordered_map<const MarkersNode*, std::shared_ptr<const StampTiles>> stamps;
    std::unordered_map<const GouraudNode*, std::shared_ptr<const MeshStrips>> meshes;
    // Each gradient's colour table (gradient_table), by the gradient's address.
    std::unordered_map<const Gradient*, std::shared_ptr<const std::vector<uint32_t>>> gradients;
    // The same tables by the stops they are made from (what a table depends
    // on): the many shapes of a chart filled with one gradient share one.
    // Used while the cache is built.
    std::unordered_map<std::string, std::shared_ptr<const std::vector<uint32_t>>> gradients_by_stops;
    // Large paths in raster pixels (not a tile's); null when the path cannot
    // be drawn.
    std::unordered_map<const PathNode*, std::shared_ptr<const DevicePath>> paths;
    // Of those, the dense series strokes filled as their outline instead
    // (raster pixels; null when no part of it reaches the raster).
    std::unordered_map<const PathNode*, std::shared_ptr<const DevicePath>> dense_strokes;
    // The outlines of every glyph of the scene's text, and each text node's
    // box in its own space (absent when none of its glyphs draws anything).
    text::GlyphPathCache glyphs;
    std::unordered_map<const TextNode*, std::array<double, 4>> text_boxes;
    uint32_t raster_width = 0;  // set before the cache is built
    uint32_t raster_height = 0;

    const Pixmap* find_image(const ImageData& image, uint32_t width, uint32_t height) const {
        const auto it = images.find({image_identity(image), width, height});
        return it == images.end() ? nullptr : it->second.get();
    }
};

// Fills the cache for a node sequence under a device transform, recursing
// into groups.
void build_render_cache(const std::vector<Node>& nodes, const Transform& t, RenderCache& cache);

}  // namespace qb::raster
