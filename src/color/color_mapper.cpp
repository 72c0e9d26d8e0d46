/*
 * Out-of-line parts of ColorMapper: the constructor fixes lo and span from the scale function at
 * vmin and vmax, and entry_out_of_range builds the error message.
 */
#include "color/color_mapper.hpp"

#include <string>

#include "util/errors.hpp"

namespace qb::color {

ColorMapper::ColorMapper(std::vector<uint8_t> table, std::string_view norm_name, double vmin, double vmax)
    : lut(std::move(table)), norm(ScaleFn::parse(norm_name)) {
    lo = norm(vmin);
    const double hi = norm(vmax);
    // An equal, reversed or NaN range gives span 1, so normalise never divides by zero; e.g. vmin
    // = vmax = 5 clamps every finite value to 0 or 1.
    span = lo < hi ? hi - lo : 1.0;
}

void ColorMapper::entry_out_of_range(uint32_t i) const {
    throw InconsistentArguments("lookup table entry " + std::to_string(i) + " needs bytes " +
                        std::to_string(size_t{4} * i) + ".." + std::to_string(size_t{4} * i + 3) +
                        " but the table has " + std::to_string(lut.size()) + " bytes");
}

}  // namespace qb::color
