/*
 * Holds a parallel block copy and a table gather that also counts how often each table entry is
 * picked. Both cut the work into fixed-size pieces handed to the worker pool. The gather gives
 * each piece its own row of counts, so no counter is shared between threads, and sums the rows in
 * piece order once every piece is done.
 */
#include "util/gather.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace qb {

void copy_large(void* dst, const void* src, size_t bytes) {
    constexpr size_t kPiece = size_t{4} << 20;
    if (bytes < 2 * kPiece) {
        if (bytes) std::memcpy(dst, src, bytes);
        return;
    }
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

void gather_pointers(void** out, void* const* table, size_t table_size, const uint16_t* index, size_t n,
                     size_t* counts) {
    constexpr size_t kPiece = size_t{1} << 17;
    // Pieces of 131072 indices; n = 0 gives no pieces, and every count ends at zero.
    const size_t pieces = (n + kPiece - 1) / kPiece;
    // One row of counts per piece, summed in piece order afterwards.
    std::vector<uint32_t> piece_counts(pieces * table_size, 0);
    auto run = [&](size_t p) {
        // uint32_t counters suffice because a piece holds at most 131072 indices.
        uint32_t* c = piece_counts.data() + p * table_size;
        const size_t end = std::min(n, (p + 1) * kPiece);
        for (size_t i = p * kPiece; i < end; ++i) {
            const uint16_t k = index[i];
            out[i] = table[k];
            ++c[k];
        }
    };
    // A single piece runs on the calling thread, without scheduling.
    if (pieces <= 1) {
        for (size_t p = 0; p < pieces; ++p) run(p);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t p = r.begin(); p != r.end(); ++p) run(p);
        });
    }
    std::fill(counts, counts + table_size, size_t{0});
    for (size_t p = 0; p < pieces; ++p)
        for (size_t k = 0; k < table_size; ++k) counts[k] += piece_counts[p * table_size + k];
}

}  // namespace qb
