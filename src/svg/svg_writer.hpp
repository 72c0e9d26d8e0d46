// The SVG back end: one self-contained SVG 1.1 document per scene, with real
// text elements over embedded faces, clip-path definitions, shared marker
// stamps and embedded PNG images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scene/scene.hpp"

namespace qb::svg {

// `title` and `alt`, when given, become the document's accessible name and
// description: `title` and `desc` elements that the root, as role "img",
// names through aria-labelledby and aria-describedby.
std::string to_svg(const SceneRecord& scene, double dpi, const std::optional<std::string>& title = std::nullopt,
                   const std::optional<std::string>& alt = std::nullopt);

// The pixel size an embedded image is written at, from its size on the device
// (`ctm` applied to its rectangle) and the resolution; nullopt when it is
// written as it is.
std::optional<std::pair<uint32_t, uint32_t>> svg_image_size(const ImageNode& node, const Transform& ctm,
                                                             double dpi);

// The pixels a vector document embeds for `node`: its own, or (when
// svg_image_size gives a size) resampled into `storage` and returned from there.
const ImageData& output_image(const ImageNode& node, const Transform& ctm, double dpi, ImageData& storage);

}  // namespace qb::svg
