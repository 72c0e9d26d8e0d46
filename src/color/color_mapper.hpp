// Value to lookup-table entry: the one mapping shared by colormapped images
// and colour mapping of value arrays, so a heatmap and a colour bar or a
// scatter coloured from the same table agree pixel for pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "scene/scales.hpp"

namespace qb::color {

struct ColorMapper {
    std::vector<uint8_t> lut;  // 256 RGBA entries (4 bytes each)
    ScaleFn norm;
    double lo = 0;    // S(vmin)
    double span = 1;  // S(vmax) - S(vmin) when positive, else 1 (also for NaN)

    ColorMapper(std::vector<uint8_t> lut, std::string_view norm_name, double vmin, double vmax);

    // The normalised value t of v: (S(v) - lo) / span clamped to [0, 1], in
    // single precision (a NaN passes the clamp). Returns false when S(v) is
    // not finite: such values are transparent and have no normalised value.
    bool normalise(double v, float& t) const { return normalise_scaled(norm(v), t); }

    // The part of `normalise` after the scale function, for bulk loops that
    // apply the scale function themselves (with its kind fixed per loop).
    bool normalise_scaled(double u, float& t) const {
        if (!std::isfinite(u)) return false;
        double x = (u - lo) / span;
        if (x < 0) x = 0;
        if (x > 1) x = 1;
        t = static_cast<float>(x);
        return true;
    }

    // Entry index of a normalised value: t * 255 in single precision, rounded
    // half away from zero, saturating at 0 (NaN gives 0), capped at 255.
    // Written without std::round, which is a library call on baseline x86-64
    // and dominated the per-value cost; for every float t (all 2^32 bit
    // patterns checked) the result is the same: x - i is exact here, so the
    // comparison with one half decides the rounding.
    static uint32_t index(float t) {
        const float x = t * 255.0f;
        if (!(x > 0)) return 0;
        if (x >= 255.0f) return 255;
        uint32_t i = static_cast<uint32_t>(x);
        i += x - static_cast<float>(i) >= 0.5f;
        return i;
    }

    // The four bytes of entry i. A table too short for i is a broken
    // invariant of the caller (InternalError naming the index and the length).
    const uint8_t* entry(uint32_t i) const {
        if (size_t{4} * i + 4 > lut.size()) entry_out_of_range(i);
        return lut.data() + size_t{4} * i;
    }

    // The RGBA colour of v: transparent black when S(v) is not finite.
    void map(double v, uint8_t out[4]) const {
        float t;
        if (!normalise(v, t)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return;
        }
        const uint8_t* e = entry(index(t));
        out[0] = e[0];
        out[1] = e[1];
        out[2] = e[2];
        out[3] = e[3];
    }

private:
    [[noreturn]] void entry_out_of_range(uint32_t i) const;
};

}  // namespace qb::color
