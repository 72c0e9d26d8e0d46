// The one image resampler: a separable area-averaging (box) filter. RGBA
// pixels are averaged premultiplied, so transparent pixels lend no colour to
// their neighbours; colormapped images are averaged in value space and
// coloured afterwards, so a downsampled heatmap only holds colours of its
// colormap and missing values fade out instead of darkening.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "scene/scene.hpp"

namespace qb {

// The filter along one axis: destination pixel j averages taps
// offsets[j] .. offsets[j + 1] (exclusive), each a source index and a weight.
struct AxisTaps {
    struct Tap {
        uint32_t index;
        float weight;
    };
    std::vector<uint32_t> offsets;  // m + 1 entries, offsets[0] == 0
    std::vector<Tap> taps;
};

// Source length n to destination length m, both at least 1.
AxisTaps box_filter(uint32_t n, uint32_t m);

// A new image of tw x th pixels. An image that cannot be resampled (a zero
// size, or pixel bytes that do not match its size) comes back as a copy of its
// bytes labelled with the new size, which no back end draws.
ImageData resampled_to(const ImageData& image, uint32_t tw, uint32_t th);

// A resampling target chosen in fractional pixels as a whole-pixel size: the
// nearest integers (halves away from zero, NaN as 1, at least 1), scaled down
// when needed to hold the budget of 16,000,000 pixels (each side still at
// least 1, and the long side capped so the product holds it too).
std::pair<uint32_t, uint32_t> budget_pixel_size(double w, double h);

}  // namespace qb
