// `RgbaPixels`: a rendered raster handed to Python without encoding it. The
// object owns the pixels and lends them read-only through the buffer
// protocol, shaped (height, width, 4) uint8, so that `numpy.asarray` and
// `memoryview` see them where they lie.
#pragma once

#include "python/convert.hpp"
#include "raster/render.hpp"

namespace qb::py {

PyObject* create_rgba_pixels_type();

// A new `RgbaPixels` owning `raster`'s pixels (straight alpha).
PyObject* make_rgba_pixels(raster::Raster&& raster);

template <>
struct ToPython<raster::Raster> {
    static PyObject* convert(raster::Raster&& r) { return checked(make_rgba_pixels(std::move(r))); }
};

}  // namespace qb::py
