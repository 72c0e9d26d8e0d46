/*
 * Renders a scene with render_pixmap, turning its error message into a ValueError, then checks the
 * row width and frame length and encodes the pixels as a PNG. When memory runs short during
 * encoding, the thrown error matches the one png_allocation_failure builds from raster_size alone.
 */
#include "raster/scene_png.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <variant>

#include "png/png.hpp"
#include "util/errors.hpp"
#include "util/parallel.hpp"

namespace qb::raster {

namespace {

// NaN, infinite, zero or negative dpi falls back to 72, so the render scale is 1.
double usable_dpi(double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : 72; }

}  // namespace

Raster scene_to_rgba(const SceneRecord& scene, double dpi, bool transparent) {
    // The scale is dpi / 72: 144 dpi renders at 2.
    auto rendered = render_pixmap(scene, transparent, usable_dpi(dpi) / 72);
    if (auto* msg = std::get_if<std::string>(&rendered)) throw ValueError(*msg);
    return std::move(std::get<Raster>(rendered));
}

void check_compress_level(int64_t level) {
    if (level < 0 || level > png::kMaxLevel)
        throw ValueError("compress_level must be 0 to 9, got " + std::to_string(level));
}

std::vector<uint8_t> scene_to_png(const SceneRecord& scene, double dpi, bool transparent, int64_t level) {
    // Runs before rendering, so a bad level costs no render.
    check_compress_level(level);
    // The cleaned dpi also feeds pixels_per_metre, keeping the physical size consistent with the
    // scale used.
    dpi = usable_dpi(dpi);
    Raster r = scene_to_rgba(scene, dpi, transparent);
    if (r.width > png::kMaxWidth) throw ValueError("image row of " + std::to_string(r.width) + " px overflows");
    if (auto err = png::check_frame_len(r.pixels.size(), r.stride(), r.width, r.height, std::nullopt))
        throw ValueError(*err);
    try {
        return png::encode_rgba(r.pixels.data(), r.width, r.height, png::pixels_per_metre(dpi),
                                static_cast<int>(level));
    } catch (const std::bad_alloc&) {
        // The filtered rows and the compressed stream are about the size of
        // the pixels again: the raster was too large for this machine after all.
        throw ValueError(cannot_allocate_raster(r.width, r.height));
    }
}

ValueError png_allocation_failure(const SceneRecord& scene, double dpi) {
    // Computes the size without rendering anything.
    const auto [w, h] = raster_size(scene, usable_dpi(dpi) / 72);
    return ValueError(cannot_allocate_raster(w, h));
}

}  // namespace qb::raster
