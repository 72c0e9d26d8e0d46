// Raster output.
#include "python/bind.hpp"

#include "python/pixels_type.hpp"
#include "raster/scene_png.hpp"

using namespace qb;
using namespace qb::py;

// The default string is empty because every default already appears literally in the signature.
QB_METHOD(to_png, 20, "to_png($self, dpi=200.0, transparent=False, compress_level=6)", "",
    "Renders to PNG bytes at `dpi` (the page is `width` x `height` points, so the\n"
    "image is width * dpi / 72 by height * dpi / 72 pixels). With `transparent` the\n"
    "page is left transparent instead of white. `compress_level` is zlib's level, 0\n"
    "(stored, fastest) to 9 (smallest); every level gives the same pixels. Each row's\n"
    "filter: level 0 none (the data is stored); levels 1 to 5 Sub or Up, whichever\n"
    "leaves the smaller sum of bytes read as signed magnitudes; levels 6 to 9 the\n"
    "smallest such sum of all five filters (the default's bytes are unchanged).",
    [](SceneRead scene, double dpi, bool transparent, int64_t compress_level) {
        // The level is checked first, outside both the allocation wrapper and the lock-free
        // section, so an invalid level is rejected before any rendering starts.
        raster::check_compress_level(compress_level);
        return with_allocation_failure(
            [&] {
                return without_gil([&] {
                    return Bytes{raster::scene_to_png(scene.record(), dpi, transparent, compress_level)};
                });
            },
            [&] { return raster::png_allocation_failure(scene.record(), dpi); });
    })

QB_METHOD(to_rgba, 21, "to_rgba($self, dpi=200.0, transparent=False)", "",
    "Renders to pixels at `dpi`, exactly those `to_png` of the same arguments would\n"
    "encode, without encoding them: a read-only `RgbaPixels` of `height` rows of `width`\n"
    "pixels, red, green, blue and alpha bytes with straight alpha (shape (height, width, 4),\n"
    "C-contiguous; numpy.asarray gives a uint8 array over them without a copy). For\n"
    "windows, widgets and video writers that want pixels, not a file.",
    [](SceneRead scene, double dpi, bool transparent) {
        // This uses the same failure report as to_png, because it renders the same pixel buffer
        // and only skips the encoding.
        return with_allocation_failure(
            [&] { return without_gil([&] { return raster::scene_to_rgba(scene.record(), dpi, transparent); }); },
            [&] { return raster::png_allocation_failure(scene.record(), dpi); });
    })
