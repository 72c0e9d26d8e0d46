// Colour-vision-deficiency simulation: the Machado 2009 physiologically based
// model at full severity, applied in linear light.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::color {

enum class CvdKind : uint8_t { Protanopia, Deuteranopia, Tritanopia };

// Exact, case-sensitive names "protanopia", "deuteranopia", "tritanopia".
std::optional<CvdKind> parse_cvd_kind(std::string_view name);
// As parse_cvd_kind, but an unknown name raises ValueError
// "unknown CVD kind {name}" with the name in quoted, escaped form.
CvdKind cvd_kind(std::string_view name);

// A packed sRGB byte triple as seen under `kind`.
uint32_t simulate(uint32_t rgb, CvdKind kind);

}  // namespace qb::color
