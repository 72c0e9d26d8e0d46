// Glyph outlines as scene paths, for the back ends that draw glyphs as
// shapes (the raster renderer). TrueType and CFF outlines alike, unhinted.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "scene/scene.hpp"

namespace qb::text {

// The outline of glyph `glyph_id` at `size` points per em, in points, with
// the glyph origin at (0, 0) and y pointing down. An empty path for a glyph
// without contours, an unknown glyph id or a face that does not parse.
Path glyph_path(const FontData& font, uint16_t glyph_id, float size);

// Outlines memoised for the length of one render: keyed by font buffer,
// face index, glyph id and size. Not thread-safe: one per rendering thread.
class GlyphPathCache {
public:
    const Path& get(const FontData& font, uint16_t glyph_id, float size);
    size_t size() const { return map_.size(); }

private:
    struct Key {
        const void* buffer;
        uint32_t index;
        uint16_t glyph;
        uint32_t size_bits;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    std::unordered_map<Key, Path, KeyHash> map_;
};

// Appends the outlines of every glyph of `node`, each moved to its origin
// (node x + glyph x, node y + glyph y), to `out`: the node's whole text as one
// shape in the node's local space, to be filled with the nonzero rule.
// Glyphs with a non-finite position or size are left out.
void append_text_outline(const TextNode& node, GlyphPathCache& cache, Path& out);

// The same for one run whose origin is (ox, oy).
void append_run_outline(const GlyphRun& run, double ox, double oy, GlyphPathCache& cache, Path& out);

}  // namespace qb::text
