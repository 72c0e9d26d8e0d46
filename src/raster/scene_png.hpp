// A scene as a PNG file, or as the straight-alpha pixels that file holds: the
// raster renderer's output through the PNG encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/render.hpp"
#include "scene/scene.hpp"
#include "util/errors.hpp"

namespace qb::raster {

// The pixels of a `to_png` at `dpi` (72 when not finite and positive):
// rendered at dpi / 72, straight alpha when transparent (an opaque page's
// pixels are the same either way). Throws ValueError with the renderer's
// message.
Raster scene_to_rgba(const SceneRecord& scene, double dpi, bool transparent);

// Throws ValueError unless `level` is one of zlib's levels, 0 to 9.
void check_compress_level(int64_t level);

// The whole `to_png`: scene_to_rgba, then signature, IHDR, pHYs, one IDAT
// deflated at `level` (0 to 9, checked before anything is rendered), IEND.
// Throws ValueError with the renderer's or the encoder's message.
std::vector<uint8_t> scene_to_png(const SceneRecord& scene, double dpi, bool transparent, int64_t level = 6);

// The error of a `to_png` or `to_rgba` at `dpi` whose result could not be
// handed over for want of memory: "cannot allocate a {} x {} px raster".
ValueError png_allocation_failure(const SceneRecord& scene, double dpi);

}  // namespace qb::raster
