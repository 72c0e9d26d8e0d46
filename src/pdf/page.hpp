// The PDF back end: one page of the scene's size in points, drawn in a
// top-left, y-down user space; text as glyphs of embedded subset fonts with a
// ToUnicode map; optional tagging (one Figure element with alternate text)
// and document metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.hpp"

namespace qb::pdf {

// Throws ValueError "figure size must be positive, got {} x {} pt" for a page
// that is not a positive finite 32-bit size, and "PDF serialization failed: {}"
// when the document cannot be written.
std::vector<uint8_t> scene_to_pdf(const SceneRecord& scene, bool tagged, const std::optional<std::string>& title,
                                  const std::optional<std::string>& alt, double dpi);

}  // namespace qb::pdf
