#include "svg/svg_image.hpp"

#include <algorithm>
#include <cmath>

#include "png/png.hpp"
#include "scene/images.hpp"
#include "scene/resample.hpp"
#include "vector/output_image.hpp"
#include "util/base64.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace qb::svg {

void write_image(std::string& content, const ImageNode& node, const Transform& ctm, double dpi) {
    // An image of no pixels (add_image and add_colormapped_image accept a
    // width or height of 0) draws nothing, as in the raster output.
    if (node.image.width == 0 || node.image.height == 0) return;
    ImageData resampled;
    const ImageData* im = &vector::output_image(node, ctm, dpi, resampled);
    // Images built by the scene's builders hold width x height x 4 bytes and
    // resample to a non-empty size; anything else is a broken invariant.
    if (im->width == 0 || im->height == 0 || im->width > 0x7FFFFFFFu || im->height > 0x7FFFFFFFu)
        throw InternalError("png header: an image of " + std::to_string(im->width) + " x " +
                            std::to_string(im->height) + " px cannot be encoded");
    const auto rgba = image_rgba(*im);
    const size_t len = rgba ? rgba->size() : 0;
    if (auto err = png::check_frame_len(len, size_t{im->width} * 4, im->width, im->height, std::nullopt))
        throw InternalError("png data: " + *err);
    const std::vector<uint8_t> file = png::encode_rgba(rgba->data(), im->width, im->height);

    const double x = std::fmin(node.x0, node.x1), y = std::fmin(node.y0, node.y1);
    const double w = std::fmax(node.x0, node.x1) - x, h = std::fmax(node.y0, node.y1) - y;
    content += "<image x=\"";
    numfmt::append_f3(content, x);
    content += "\" y=\"";
    numfmt::append_f3(content, y);
    content += "\" width=\"";
    numfmt::append_f3(content, w);
    content += "\" height=\"";
    numfmt::append_f3(content, h);
    content += "\" preserveAspectRatio=\"none\" xlink:href=\"data:image/png;base64,";
    append_base64(content, file.data(), file.size());
    content += "\"/>\n";
}

}  // namespace qb::svg
