// Text nodes in raster output: every glyph is filled from its outline in the
// run's face, so the raster shows the glyphs at the places the other outputs
// put them.
#pragma once

#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t);

}  // namespace qb::raster
