/*
 * Simulates colour-vision deficiency: a name is parsed into a CvdKind, which selects one 3x3
 * matrix; simulate decodes the packed sRGB to linear light, multiplies by that matrix and
 * re-encodes.
 */
#include "color/cvd.hpp"

#include "color/colorspace.hpp"
#include "util/errors.hpp"
#include "util/quote.hpp"

#include <algorithm>

namespace qb::color {
namespace {

// Rows give the output r, g, b; columns multiply the input r, g, b.
constexpr double kMachado[3][3][3] = {
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}},
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.01182, 0.04294, 0.968881}},
    {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.3039}},
};

}  // namespace

std::optional<CvdKind> parse_cvd_kind(std::string_view name) {
    if (name == "protanopia") return CvdKind::Protanopia;
    if (name == "deuteranopia") return CvdKind::Deuteranopia;
    if (name == "tritanopia") return CvdKind::Tritanopia;
    return std::nullopt;
}

CvdKind cvd_kind(std::string_view name) {
    if (auto k = parse_cvd_kind(name)) return *k;
    throw ValueError("unknown CVD kind " + quoted_debug(name));
}

uint32_t simulate(uint32_t rgb, CvdKind kind) {
    const Vec3 lin = srgb_to_linear(rgb);
    // The enum's underlying value (0, 1, 2) indexes kMachado, so the enum order and table order
    // must match.
    const auto& m = kMachado[static_cast<int>(kind)];
    Vec3 out;
    for (int row = 0; row < 3; ++row) out[row] = m[row][0] * lin[0] + m[row][1] * lin[1] + m[row][2] * lin[2];
    // Mixed channels may fall outside [0, 1]; encode_linear clips them per channel.
    return encode_linear(out);
}

}  // namespace qb::color
