// Image nodes in raster output: resampled once to about device resolution,
// then drawn with nearest-neighbour sampling so that the look of a heatmap
// does not depend on the rasteriser's filtering.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "raster/render_cache.hpp"
#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// The pixel size an image of sw x sh is drawn at for a destination of
// dw x dh device pixels: about device resolution, never more than 8 times
// upsampled (nearest-neighbour drawing enlarges further) and at most 16
// million pixels. Returns (sw, sh) when the image is drawn as it is.
std::pair<uint32_t, uint32_t> image_target_size(uint32_t sw, uint32_t sh, double dw, double dh);

// The target size for `node` under the device transform `t`.
std::pair<uint32_t, uint32_t> image_target_size(const ImageNode& node, const Transform& t);

// The node's image at tw x th, premultiplied; null when the image has no
// pixels or its byte count does not match its size.
std::shared_ptr<const Pixmap> image_pixmap(const ImageNode& node, uint32_t tw, uint32_t th);

void draw_image_node(RenderTarget& target, const ImageNode& node, const Transform& t);

}  // namespace qb::raster
