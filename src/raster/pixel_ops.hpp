// 8-bit premultiplied compositing on cairo's ARGB32 words (alpha in the top
// byte; the three colour bytes are treated alike).
#pragma once

#include <cstdint>

namespace qb::raster {

// a * b / 255, rounded.
inline uint32_t mul255(uint32_t a, uint32_t b) {
    const uint32_t p = a * b + 128;
    return (p + (p >> 8)) >> 8;
}

// c * a / 255 (rounded) for the two channels held in bits 0-7 and 16-23 of v.
inline uint32_t scale_pair(uint32_t v, uint32_t a) {
    const uint32_t t = (v & 0x00FF00FFu) * a + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Source-over of the premultiplied `src` at coverage `a` (0..255) onto `d`.
inline uint32_t blend(uint32_t d, uint32_t src, uint32_t a) {
    const uint32_t srb = scale_pair(src, a), sag = scale_pair(src >> 8, a);
    const uint32_t inv = 255 - (sag >> 16);
    return (srb + scale_pair(d, inv)) | ((sag + scale_pair(d >> 8, inv)) << 8);
}

}  // namespace qb::raster
