/*
 * Copies a byte block with one memcpy below 8 MiB, and otherwise splits it into 4 MiB pieces that
 * the worker pool copies in parallel, each piece writing its own disjoint range.
 */
#include "util/copy_large.hpp"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace qb {

void copy_large(void* dst, const void* src, size_t bytes) {
    constexpr size_t kPiece = size_t{4} << 20;
    if (bytes < 2 * kPiece) {
        if (bytes) std::memcpy(dst, src, bytes);
        return;
    }
    // A 9 MiB block gives three pieces, the last 1 MiB long.
    const size_t pieces = (bytes + kPiece - 1) / kPiece;
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t p = r.begin(); p != r.end(); ++p) {
            const size_t begin = p * kPiece;
            std::memcpy(d + begin, s + begin, std::min(kPiece, bytes - begin));
        }
    });
}

}  // namespace qb
