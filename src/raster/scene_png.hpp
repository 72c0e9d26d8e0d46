// A scene as a PNG file: the raster renderer's output through the PNG encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.hpp"
#include "util/errors.hpp"

namespace qb::raster {

// The whole `to_png`: render at dpi / 72, straight alpha when transparent,
// signature, IHDR, pHYs, one IDAT, IEND. Throws ValueError with the renderer's
// or the encoder's message.
std::vector<uint8_t> scene_to_png(const SceneRecord& scene, double dpi, bool transparent);

// The error of a `to_png` at `dpi` whose bytes could not be handed over for
// want of memory: "cannot allocate a {} x {} px raster".
ValueError png_allocation_failure(const SceneRecord& scene, double dpi);

}  // namespace qb::raster
