// The SVG back end: one self-contained SVG 1.1 document per scene, with real
// text elements over embedded faces, clip-path definitions, shared marker
// stamps and embedded PNG images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scene/scene.hpp"

namespace qb::svg {

std::string to_svg(const SceneRecord& scene, double dpi);

// The pixel size an embedded image is written at, from its size on the device
// (`ctm` applied to its rectangle) and the resolution; nullopt when it is
// written as it is.
std::optional<std::pair<uint32_t, uint32_t>> svg_image_size(const ImageNode& node, const Transform& ctm,
                                                             double dpi);

// The pixels a vector document embeds for `node`: its own, or (when
// svg_image_size gives a size) resampled into `storage` and returned from there.
const ImageData& output_image(const ImageNode& node, const Transform& ctm, double dpi, ImageData& storage);

}  // namespace qb::svg
