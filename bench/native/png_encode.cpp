// The PNG encoder alone, for the benchmarks: loaded through ctypes by
// bench/workloads/raster.py from a library that is built only on request
// (target qb_bench_png), so the module itself carries no timing hooks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/global_control.h>
#include <zlib-ng.h>

#include "png/png.hpp"

#define QB_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

// The zlib stream of an RGBA image as to_png builds it, on at most `workers`
// workers; returns its length.
QB_BENCH_EXPORT size_t qb_bench_frame_zlib(const uint8_t* pixels, uint32_t width, uint32_t height, int workers) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers > 0 ? size_t(workers) : 1);
    return qb::png::frame_zlib(pixels, size_t{width} * 4, height).size();
}

// The same filtered rows compressed as one zlib stream at level 6; returns its
// length.
QB_BENCH_EXPORT size_t qb_bench_single_stream(const uint8_t* pixels, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> filtered = qb::png::filter_scanlines(pixels, size_t{width} * 4, height);
    size_t len = zng_compressBound(filtered.size());
    std::vector<uint8_t> out(len);
    if (zng_compress2(out.data(), &len, filtered.data(), filtered.size(), 6) != Z_OK) return 0;
    return len;
}
