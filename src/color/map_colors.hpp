// Data values to colours through an RGBA lookup table, with the one mapping
// that colormapped images use (ColorMapper), so a scatter or a colour bar
// coloured here agrees with a heatmap pixel for pixel.
#pragma once

#include "color/color_mapper.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qb::color {

// The entries a value can map to: the 256 table entries and, last,
// transparent black for values whose scaled value is not finite.
inline constexpr uint32_t kTransparent = 256;
inline constexpr size_t kEntries = kTransparent + 1;

// What the values used: how many values took each entry.
struct EntryUses {
    std::array<size_t, kEntries> count{};

    // The highest table entry (below kTransparent) any value took, or -1.
    int highest() const {
        for (int e = static_cast<int>(kTransparent) - 1; e >= 0; --e)
            if (count[static_cast<size_t>(e)]) return e;
        return -1;
    }
};

// Maps n values in place. Each 8-byte slot holds a value (a double) and is
// overwritten with handles[e], the handle of the entry e the value maps to.
// The handles are opaque 64-bit words to this function (entry numbers, or the
// addresses of the caller's colour objects), so the caller's result can be
// built from the slots without another pass over them. The slots need only
// 8-byte alignment; the work is shared between worker threads for long
// inputs, and neither the slots nor the uses depend on their number.
//
// A table too short for an entry some value needs raises InternalError
// (naming the entry and the table length) after the mapping, instead of
// reading past its end; the slots then hold handles, some possibly of
// entries the table lacks, and must be discarded.
EntryUses map_colors_in_place(const ColorMapper& mapper, uint64_t* slots, size_t n,
                              const std::array<uint64_t, kEntries>& handles);

}  // namespace qb::color
