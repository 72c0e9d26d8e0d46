// Colour-space conversions: sRGB bytes, linear light, CIE XYZ (D65), CIELAB,
// Oklab / Oklch and CAM16-UCS under fixed viewing conditions.
//
// An sRGB byte triple travels packed in the low 24 bits of a 32-bit word
// (r in bits 0-7, g in 8-15, b in 16-23). Every byte result is produced by the
// sRGB encoding followed by `quantise`, so out-of-gamut values are clipped
// channel by channel and NaN channels become 0.
#pragma once

#include <array>
#include <cstdint>

namespace qb::color {

using Vec3 = std::array<double, 3>;
using Rgb8 = std::array<uint8_t, 3>;

constexpr uint32_t pack(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16);
}
constexpr uint32_t pack(const Rgb8& c) { return pack(c[0], c[1], c[2]); }
constexpr uint8_t red(uint32_t c) { return static_cast<uint8_t>(c); }
constexpr uint8_t green(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t blue(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
constexpr Rgb8 unpack(uint32_t c) { return {red(c), green(c), blue(c)}; }

// One channel: byte to linear light, linear light to gamma-encoded, encoded
// value to byte (clamp, scale, round half away from zero; NaN gives 0).
double decode_channel(uint8_t byte);
double encode_channel(double linear);
uint8_t quantise(double encoded);
// Linear light to a packed byte triple (encode, then quantise).
uint32_t encode_linear(const Vec3& linear);

Vec3 srgb_to_linear(uint32_t rgb);
uint32_t linear_to_srgb(const Vec3& linear);

Vec3 srgb_to_xyz(uint32_t rgb);
uint32_t xyz_to_srgb(const Vec3& xyz);

Vec3 srgb_to_lab(uint32_t rgb);
uint32_t lab_to_srgb(const Vec3& lab);

// L clamped to [0, 1]; a and b unclamped.
Vec3 srgb_to_oklab(uint32_t rgb);
uint32_t oklab_to_srgb(const Vec3& lab);

Vec3 srgb_to_oklch(uint32_t rgb);
uint32_t oklch_to_srgb(const Vec3& lch);

// (J', M', hue in degrees).
Vec3 srgb_to_cam16ucs(uint32_t rgb);
uint32_t cam16ucs_to_srgb(const Vec3& jmh);
// Euclidean distance in CAM16-UCS between two forward-converted colours.
double cam16ucs_distance(const Vec3& a, const Vec3& b);
double cam16ucs_distance(uint32_t a, uint32_t b);

}  // namespace qb::color
