/*
 * Works out the pixel size an embedded image is written at, and makes the resampled copy.
 * output_image_size measures the image's rectangle on the device, turns that into a target pixel
 * count per axis at the given resolution, and passes the result through budget_pixel_size.
 * output_image resamples into the caller's storage only when that size differs from the source.
 */
#include "vector/output_image.hpp"

#include <algorithm>
#include <cmath>

#include "scene/resample.hpp"

namespace qb::vector {

namespace {

// For example, a 100-pixel source drawn 50 units wide at 200 dpi targets about 139 pixels, but
// since 50 <= 100 it stays at 100.
double choose(double target, double device, double source) {
    if (target < source) return target;  // downsample
    if (device <= source || source < 2) return source;
    return target;  // coarse images are upsampled so smoothing viewers keep their cells
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> output_image_size(const ImageNode& node, const Transform& ctm,
                                                               double dpi) {
    const double w = std::fmax(node.x0, node.x1) - std::fmin(node.x0, node.x1);
    const double h = std::fmax(node.y0, node.y1) - std::fmin(node.y0, node.y1);
    // The lengths of the rectangle's edges after the transform's linear part, so rotation and
    // shear do not change them.
    const double dw = std::hypot(ctm.a * w, ctm.b * w);
    const double dh = std::hypot(ctm.c * h, ctm.d * h);
    const double r = std::isfinite(dpi) && dpi > 0 ? dpi : 200.0;
    const double sw = node.image.width, sh = node.image.height;
    if (sw == 0 || sh == 0) return std::nullopt;
    double cw = choose(dw * r / 72.0, dw, sw);
    double ch = choose(dh * r / 72.0, dh, sh);
    // The !(x > 0) form also rejects NaN from a degenerate transform.
    if (!std::isfinite(cw) || !(cw > 0) || !std::isfinite(ch) || !(ch > 0)) return std::nullopt;
    const auto size = budget_pixel_size(cw, ch);
    if (size.first == sw && size.second == sh) return std::nullopt;
    return size;
}

const ImageData& output_image(const ImageNode& node, const Transform& ctm, double dpi, ImageData& storage) {
    const auto size = output_image_size(node, ctm, dpi);
    if (!size) return node.image;
    storage = resampled_to(node.image, size->first, size->second);
    return storage;
}

}  // namespace qb::vector
