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

// A glyph's outline with the box of all its points, control points
// included (all zero for an empty outline).
struct GlyphOutline {
    Path path;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Outlines memoised for the length of one render: keyed by font buffer,
// face index, glyph id and size. Not thread-safe while it is filled; once
// filled, any number of threads may find() in it at once.
class GlyphPathCache {
public:
    const Path& get(const FontData& font, uint16_t glyph_id, float size) { return outline(font, glyph_id, size).path; }
    const GlyphOutline& outline(const FontData& font, uint16_t glyph_id, float size);
    // The outline if it is memoised already, else null.
    const GlyphOutline* find(const FontData& font, uint16_t glyph_id, float size) const;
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
    static Key key_of(const FontData& font, uint16_t glyph_id, float size);
    std::unordered_map<Key, GlyphOutline, KeyHash> map_;
};

// Appends `glyph` moved to (gx, gy) to `out`.
void append_glyph_outline(const Path& glyph, double gx, double gy, Path& out);

// Appends the outlines of every glyph of a run whose origin is (ox, oy),
// each moved to its origin (ox + glyph x, oy + glyph y), to `out`: the run's
// text as one shape, to be filled with the nonzero rule. Glyphs with a
// non-finite position or size are left out.
void append_run_outline(const GlyphRun& run, double ox, double oy, GlyphPathCache& cache, Path& out);

}  // namespace qb::text
