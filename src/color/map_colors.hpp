// Data values to colours through an RGBA lookup table, with the one mapping
// that colormapped images use (ColorMapper), so a scatter or a colour bar
// coloured here agrees with a heatmap pixel for pixel.
#pragma once

#include "scene/color_mapper.hpp"
#include "scene/scene.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qb::color {

// The colours of many values, as an index into a palette of at most 257
// colours: the 256 table entries and, last, transparent black for values
// whose scaled value is not finite. Entries the values never use are left
// transparent, and the table is read only at the entries the values use.
struct MappedColors {
    static constexpr uint16_t kTransparent = 256;
    std::vector<Color> palette;  // 257 colours
    std::unique_ptr<uint16_t[]> index;  // one per value
    size_t size = 0;

    std::span<const uint16_t> indices() const { return {index.get(), size}; }
};

// Maps every value; a table too short for an entry some value needs raises
// InternalError (naming the entry and the table length) instead of reading
// past its end.
MappedColors map_colors(const ColorMapper& mapper, std::span<const double> values);

}  // namespace qb::color
