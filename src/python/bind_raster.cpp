// Raster output.
#include "python/bind.hpp"

#include "raster/scene_png.hpp"

using namespace qb;
using namespace qb::py;

QB_METHOD(to_png, 20, "to_png($self, dpi=200.0, transparent=False)", "",
    "Renders to PNG bytes at `dpi` (the page is `width` x `height` points, so the\n"
    "image is width * dpi / 72 by height * dpi / 72 pixels). With `transparent` the\n"
    "page is left transparent instead of white.",
    [](SceneRead scene, double dpi, bool transparent) {
        return with_allocation_failure(
            [&] { return without_gil([&] { return Bytes{raster::scene_to_png(scene.record(), dpi, transparent)}; }); },
            [&] { return raster::png_allocation_failure(scene.record(), dpi); });
    })
