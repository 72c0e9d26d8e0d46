// The SVG back end: one self-contained SVG 1.1 document per scene, with real
// text elements over embedded faces, clip-path definitions, shared marker
// stamps and embedded PNG images.
#pragma once

#include <string>

#include "scene/scene.hpp"

namespace qb::svg {

std::string to_svg(const SceneRecord& scene, double dpi);

}  // namespace qb::svg
