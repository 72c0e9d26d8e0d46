// Image builders: ready RGBA pixels and colormapped value fields. Orientation
// (flipped axes, data origin at the top or bottom) is resolved into the pixel
// order here, because a node's destination rectangle is always normalised.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace qb {

// A destination rectangle (x, y, w, h) normalised so that x0 <= x1 and
// y0 <= y1; when one end is NaN the other is used for both.
void set_image_rect(ImageNode& node, double x, double y, double w, double h);

// An RGBA8 image. Throws ValueError naming the sizes when `rgba` does not hold
// exactly width x height x 4 bytes: no back end may ever read past a buffer.
ImageNode make_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, double x, double y,
                     double w, double h, bool flip_x, bool flip_y);

// A value field coloured through a lookup table. Throws InternalError (naming
// the index and the length) when `values` holds fewer than width x height
// numbers or `lut` lacks an entry a pixel needs.
ImageNode make_colormapped_image(std::span<const double> values, uint32_t width, uint32_t height,
                                 double vmin, double vmax, std::vector<uint8_t> lut, bool origin_upper,
                                 double x, double y, double w, double h, std::string_view norm,
                                 bool flip_x);

// The image's straight-alpha RGBA pixels: its own buffer, or, for a
// colormapped image that keeps only its field, the pixels the field gives
// (each normalised value's table entry, transparent for NaN), made anew on
// each call. Null when the image has neither.
std::shared_ptr<const ImageBuffer<uint8_t>> image_rgba(const ImageData& image);

// What identifies an image's pixels while the scene lives (cache keys): the
// pixel buffer, or the field's values when the pixels are made from them.
const void* image_identity(const ImageData& image);

// The same image data with its colormap field set (values and a 1024-byte table).
ImageData with_field(ImageData image, std::shared_ptr<const ImageBuffer<float>> values,
                     std::shared_ptr<const std::array<uint8_t, 1024>> lut);

}  // namespace qb
