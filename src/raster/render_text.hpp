// Text nodes in raster output: every glyph is filled from its outline in the
// run's face, so the raster shows the glyphs at the places the other outputs
// put them.
#pragma once

#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t);

// The box (x0, y0, x1, y1) in the node's own space of every glyph outline
// point of `node`, with the outlines read into `glyphs`; false when no glyph
// draws anything.
bool text_node_box(const TextNode& node, text::GlyphPathCache& glyphs, double box[4]);

}  // namespace qb::raster
