// Small vectors of doubles for loops written lane-wise with GCC's vector
// extensions: two lanes (what every x86-64 has, SSE2) and four (AVX2, in
// functions compiled for it and picked at run time). They only live inside
// inlined helpers, so their by-value calling convention does not matter.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/simd.hpp"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace qb::vec {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
// What comparing two V4 gives: all bits set in the lanes where it holds.
typedef int64_t V4i __attribute__((vector_size(32)));

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Lane-wise maximum and minimum (of lanes that are not NaN).
template <class V>
[[gnu::always_inline]] inline V vmax(V a, V b) {
    return a > b ? a : b;
}
template <class V>
[[gnu::always_inline]] inline V vmin(V a, V b) {
    return a < b ? a : b;
}

// Correctly rounded square roots of two lanes that are not negative.
[[gnu::always_inline]] inline V2 vsqrt(V2 v) {
#ifdef QB_SIMD_SSE2
    return _mm_sqrt_pd(v);
#else
    return V2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// The square root of a value that is not negative, without the library call
// that error reporting for negative arguments costs.
[[gnu::always_inline]] inline double sqrt_nonneg(double v) {
#ifdef QB_SIMD_SSE2
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

}  // namespace qb::vec
