// The SVG back end: one self-contained SVG 1.1 document per scene, with real
// text elements over embedded faces, clip-path definitions, shared marker
// stamps and embedded PNG images.
#pragma once

#include <string>

#include "scene/scene.hpp"

namespace qb::svg {

// `title` and `alt`, when given, become the document's accessible name and
// description: `title` and `desc` elements that the root, as role "img",
// names through aria-labelledby and aria-describedby.
std::string to_svg(const SceneRecord& scene, double dpi, const std::optional<std::string>& title = std::nullopt,
                   const std::optional<std::string>& alt = std::nullopt);

}  // namespace qb::svg
