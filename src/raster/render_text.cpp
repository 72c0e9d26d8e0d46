#include "raster/render_text.hpp"

namespace qb::raster {

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t) {
    // Glyph outlines are read from the runs' faces and filled here, each
    // through build_device_path / fill_device_path (raster/render_path.hpp)
    // with the node's colour and the nonzero rule. Until the outline reader is
    // in place text draws nothing in raster output.
    (void)target;
    (void)node;
    (void)t;
}

}  // namespace qb::raster
