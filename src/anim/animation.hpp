// Animations: one scene per frame, rendered in parallel on an opaque white
// page and encoded as soon as each is drawn (only the frames in flight are
// held as pixels), written as an animated GIF (a quantised palette per frame) or an
// animated PNG (full colour). Every frame must have the first one's pixel
// size. Nothing here touches Python: the callers hold the scenes' shared
// borrows and have released the interpreter lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "raster/render.hpp"
#include "scene/scene.hpp"

namespace qb::anim {

// The file's bytes, or the message of the failure.
using Result = std::variant<std::vector<uint8_t>, std::string>;

// `scale` is device pixels per point; `delay_cs` the delay of every frame in
// hundredths of a second; `infinite` loops forever instead of playing once.
Result render_gif(std::span<const SceneRecord* const> scenes, double scale, uint16_t delay_cs, bool infinite);

// Each frame is shown for delay_num / delay_den seconds.
Result render_apng(std::span<const SceneRecord* const> scenes, double dpi, uint16_t delay_num, uint16_t delay_den,
                   bool infinite);

// The animated PNG of frames already compressed (one zlib stream each, as
// png::frame_zlib makes them), all `width` x `height`, at a resolution of
// `dpi` (finite and positive).
std::vector<uint8_t> write_apng(std::span<const std::vector<uint8_t>> zlib, uint32_t width, uint32_t height,
                                double dpi, uint16_t delay_num, uint16_t delay_den, bool infinite);

}  // namespace qb::anim
