// Size guards shared by the grid and binning computations. They run before
// anything large is allocated, so an absurd request fails with a clear error
// instead of exhausting memory halfway through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace qb::plot {

// The largest single buffer a computation may request, in bytes.
inline constexpr double kAllocLimitBytes = 4e9;

// Fails when w x h does not fit 32 bits or when fewer than w x h values were given.
inline void check_grid(uint64_t count, uint32_t w, uint32_t h, std::string_view name) {
    const uint64_t cells = uint64_t{w} * uint64_t{h};
    if (cells > UINT32_MAX)
        throw ValueError(std::string(name) + ": grid shape " + std::to_string(w) + "x" + std::to_string(h) +
                         " overflows");
    if (count < cells)
        throw ValueError(std::string(name) + ": grid is " + std::to_string(w) + "x" + std::to_string(h) +
                         " = " + std::to_string(cells) + " values but only " + std::to_string(count) +
                         " were given; rows must all be the same length");
}

// Fails with MemoryError when a request of `bytes` exceeds the limit. `bytes`
// is a double so that products of huge counts cannot wrap around.
inline void check_alloc(std::string_view name, std::string_view what, double bytes) {
    if (!(bytes <= kAllocLimitBytes))
        throw MemoryError(std::string(name) + " would allocate " + std::string(what) + " (" +
                          numfmt::fixed(bytes / 1e9, 1) + " GB, limit 4 GB); reduce the resolution or the bin count");
}

// The failure of a request that passed check_alloc but could not be met:
// the memory ran out while computing or while handing the result over.
inline ValueError allocation_failure(std::string_view name, std::string_view what) {
    return ValueError(std::string(name) + " cannot allocate " + std::string(what));
}

}  // namespace qb::plot
