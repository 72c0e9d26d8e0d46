// Animation export: a sequence of scenes to an animated GIF or PNG.
#include "python/bind.hpp"

#include <cmath>

#include "anim/animation.hpp"
#include "raster/render.hpp"
#include "util/errors.hpp"

using namespace qb;
using namespace qb::py;

namespace {

// Holds a shared borrow of every scene for the whole export (a borrow that
// cannot be taken releases those already taken and raises), runs `body`
// over the scene records without the interpreter lock, and raises a failure
// message as ValueError. Frames at `scale` that, with their encoding, do not
// fit in memory raise "cannot allocate a {} x {} px raster" (the frame size).
template <class Body>
Ref export_scenes(const std::vector<SceneArg>& scenes, double scale, Body&& body) {
    if (scenes.empty()) throw ValueError("animation needs at least one frame");
    std::vector<SharedBorrow> borrows;
    borrows.reserve(scenes.size());
    std::vector<const SceneRecord*> records;
    records.reserve(scenes.size());
    for (const SceneArg& s : scenes) {
        borrows.push_back(s.shared());
        records.push_back(&borrows.back().record());
    }
    return with_allocation_failure(
        [&] {
            anim::Result result = without_gil([&] { return body(std::span<const SceneRecord* const>(records)); });
            if (auto* msg = std::get_if<std::string>(&result)) throw ValueError(*msg);
            return Bytes{std::move(std::get<std::vector<uint8_t>>(result))};
        },
        [&] {
            const auto [w, h] = raster::raster_size(*records[0], scale);
            return ValueError(raster::cannot_allocate_raster(w, h));
        });
}

}  // namespace

QB_FUNCTION(scenes_to_gif, 11, "scenes_to_gif(scenes, scale, delay_cs, infinite=True)",
    "Renders each scene as one frame of an animated GIF and returns the file's bytes.\n"
    "`scale` is device pixels per point (dpi / 72; 1 when not positive); every frame\n"
    "shows for `delay_cs` hundredths of a second; with `infinite` false the animation\n"
    "plays once. Each frame gets its own palette of at most 256 colours: exact when the\n"
    "frame has that few, learned from the pixels otherwise. All scenes must come out\n"
    "at the first one's pixel size, at most 65535 px a side.",
    [](std::vector<SceneArg> scenes, double scale, uint16_t delay_cs, bool infinite) {
        return export_scenes(scenes, scale, [&](std::span<const SceneRecord* const> records) {
            return anim::render_gif(records, scale, delay_cs, infinite);
        });
    })

QB_FUNCTION(scenes_to_apng, 12, "scenes_to_apng(scenes, dpi, delay_num, delay_den, infinite=True)",
    "Renders each scene as one full-colour frame of an animated PNG at `dpi` (72 when\n"
    "not positive) and returns the file's bytes. Every frame shows for\n"
    "`delay_num` / `delay_den` seconds; with `infinite` false the animation plays once.\n"
    "The first frame is also the image shown where animation is not supported. All\n"
    "scenes must come out at the first one's pixel size.",
    [](std::vector<SceneArg> scenes, double dpi, uint16_t delay_num, uint16_t delay_den, bool infinite) {
        return export_scenes(scenes, std::isfinite(dpi) && dpi > 0 ? dpi / 72 : 1,
                             [&](std::span<const SceneRecord* const> records) {
            return anim::render_apng(records, dpi, delay_num, delay_den, infinite);
        });
    })
