// Embedded images of the SVG writer: the size rule and the PNG data URI.
#pragma once

#include <string>

#include "scene/scene.hpp"

namespace qb::svg {

void write_image(std::string& content, const ImageNode& node, const Transform& ctm, double dpi);

}  // namespace qb::svg
