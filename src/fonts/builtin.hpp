// The seven font files compiled into the module. Each is copied once, on
// first use, into a shared buffer that every user then holds by reference.
#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.hpp"

namespace qb::fonts {

enum class Builtin : uint8_t {
    FiraMath,
    StixMath,
    Symbols,  // the DejaVu Sans subset of math-related blocks
    LiberationRegular,
    LiberationBold,
    LiberationItalic,
    LiberationBoldItalic,
};

// The file bytes as linked into the module.
std::span<const uint8_t> builtin_bytes(Builtin which);

// The shared face (index 0). The same buffer is returned on every call.
const FontData& builtin_font(Builtin which);

const FontData& fira_math_font();
const FontData& stix_math_font();
const FontData& math_symbol_font();

// The built-in Liberation Sans face of a style.
const FontData& liberation_font(bool bold, bool italic);
const char* liberation_postscript_name(bool bold, bool italic);

}  // namespace qb::fonts
