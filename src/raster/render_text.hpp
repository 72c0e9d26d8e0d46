// Text nodes in raster output: every glyph is filled from its outline in the
// run's face, so the raster shows the glyphs at the places the other outputs
// put them.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "raster/render_target.hpp"
#include "scene/scene.hpp"
#include "text/outline.hpp"

namespace qb::raster {

// The glyphs of one long text node that draw something, sorted by the left
// edge of their outline in the node's space. A raster cut into many tiles
// (a page millions of pixels wide holds thousands) finds the few glyphs that
// reach each tile by bisection instead of testing every glyph of the node
// in every tile.
struct TextGlyphIndex {
    struct Entry {
        double x0, y0, x1, y1;  // the outline's box at the glyph's origin
        double gx, gy;          // the glyph's origin
        const text::GlyphOutline* outline;
        uint32_t order;  // the glyph's place among the node's glyphs
    };
    text::GlyphPathCache outlines;  // owns what the entries point at
    std::vector<Entry> entries;
    double widest = 0;  // of the boxes
    double reach = 0;   // the largest coordinate of any box, in magnitude
};

// Text nodes with at least this many glyphs are indexed when a render has
// more than one tile.
inline constexpr size_t kIndexedGlyphs = 2048;

using TextGlyphIndexes = std::unordered_map<const TextNode*, std::unique_ptr<const TextGlyphIndex>>;

// The index of every text node of `nodes` (groups included) with at least
// kIndexedGlyphs glyphs.
void build_text_indexes(const std::vector<Node>& nodes, TextGlyphIndexes& out);

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t);

// The box (x0, y0, x1, y1) in the node's own space of every glyph outline
// point of `node`, with the outlines read into `glyphs`; false when no glyph
// draws anything.
bool text_node_box(const TextNode& node, text::GlyphPathCache& glyphs, double box[4]);

}  // namespace qb::raster
