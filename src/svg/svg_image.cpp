#include "svg/svg_image.hpp"

#include <cmath>

#include "svg/svg_writer.hpp"
#include "util/numfmt.hpp"

namespace qb::svg {

namespace {

// Nearest integer with halves away from zero; NaN gives 1; at least 1.
double to_pixels(double v) {
    if (std::isnan(v)) return 1;
    return std::max(1.0, std::round(v));
}

double choose(double target, double device, double source) {
    if (target < source) return target;  // downsample
    if (device <= source || source < 2) return source;
    return target;  // coarse images are upsampled so smoothing viewers keep their cells
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> svg_image_size(const ImageNode& node, const Transform& ctm,
                                                             double dpi) {
    const double w = std::fmax(node.x0, node.x1) - std::fmin(node.x0, node.x1);
    const double h = std::fmax(node.y0, node.y1) - std::fmin(node.y0, node.y1);
    const double dw = std::hypot(ctm.a * w, ctm.b * w);
    const double dh = std::hypot(ctm.c * h, ctm.d * h);
    const double r = std::isfinite(dpi) && dpi > 0 ? dpi : 200.0;
    const double sw = node.image.width, sh = node.image.height;
    if (sw == 0 || sh == 0) return std::nullopt;
    double cw = choose(dw * r / 72.0, dw, sw);
    double ch = choose(dh * r / 72.0, dh, sh);
    if (!std::isfinite(cw) || !(cw > 0) || !std::isfinite(ch) || !(ch > 0)) return std::nullopt;
    cw = to_pixels(cw);
    ch = to_pixels(ch);
    if (cw * ch > 16'000'000.0) {
        const double f = std::sqrt(16'000'000.0 / (cw * ch));
        cw = to_pixels(cw * f);
        ch = to_pixels(ch * f);
    }
    if (cw == sw && ch == sh) return std::nullopt;
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(cw), static_cast<uint32_t>(ch)};
}

void write_image(std::string& content, const ImageNode& node, const Transform& ctm, double dpi) {
    // Images are written once the PNG encoder and the resampler are in place;
    // until then no builder can create an image node.
    (void)content;
    (void)svg_image_size(node, ctm, dpi);
}

}  // namespace qb::svg
