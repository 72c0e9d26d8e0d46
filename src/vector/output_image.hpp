// The pixels the vector writers (SVG and PDF) embed for an image node: the
// size rule from the device size and the output resolution, and the
// resampled copy it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "scene/scene.hpp"

namespace qb::vector {

// The pixel size an embedded image is written at, from its size on the device
// (`ctm` applied to its rectangle) and the resolution; nullopt when it is
// written as it is.
std::optional<std::pair<uint32_t, uint32_t>> output_image_size(const ImageNode& node, const Transform& ctm,
                                                               double dpi);

// The pixels a vector document embeds for `node`: its own, or (when
// output_image_size gives a size) resampled into `storage` and returned from there.
const ImageData& output_image(const ImageNode& node, const Transform& ctm, double dpi, ImageData& storage);

}  // namespace qb::vector
