#include "raster/render_text.hpp"

#include "raster/render_path.hpp"
#include "text/outline.hpp"

namespace qb::raster {

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t) {
    if (node.color.a == 0 || node.runs.empty()) return;
    // The glyphs of a node share one colour, so the whole node is one fill:
    // the outlines at the glyph positions the shaper chose, exactly where the
    // SVG and PDF writers place them.
    text::GlyphPathCache local;
    text::GlyphPathCache& cache = target.glyphs ? *target.glyphs : local;
    Path outline;
    text::append_text_outline(node, cache, outline);
    if (outline.empty()) return;
    DevicePath device;
    if (!build_device_path(outline, t, device)) return;
    fill_device_path(target, device, 0, 0, node.color, false);
}

}  // namespace qb::raster
