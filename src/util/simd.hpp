// The one home of the vector code's plumbing: which instruction sets a build
// may use, the attributes that compile a function for one of them, the
// run-time checks that pick it, and the dispatcher that runs the best copy of
// a plain loop.
//
// There is one way to dispatch: a function compiled for an instruction set
// (QB_TARGET_*) runs only after the matching check (simd::has_*) said yes,
// and otherwise the baseline code runs. Hand-written kernels with intrinsics
// do that check at their call site; plain loops that the compiler vectorises
// by itself are written once as always-inline kernels and run through
// simd::run, which does the same check. Every vector path gives the same
// results as the baseline it stands in for, so the checks only decide speed.
//
// Configured with -DQB_VECTOR=OFF the build defines QB_NO_SIMD: every path
// here is off and the baseline code runs everywhere, as it does on
// processors (and platforms) without these instruction sets.
#pragma once

#include <utility>

// x86-64 with GCC or clang: the AVX2 and AVX-512 paths, picked at run time.
#if !defined(QB_NO_SIMD) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QB_SIMD_X86 1
#include <immintrin.h>
#define QB_TARGET_AVX2 __attribute__((target("avx2")))
// AVX-512 with its byte and word instructions (pixel blits).
#define QB_TARGET_AVX512BW __attribute__((target("avx512f,avx512bw")))
// AVX-512 with its double/quad-word instructions and 128/256-bit forms
// (value mapping).
#define QB_TARGET_AVX512DQ_VL __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))
#endif

// SSE2, which every x86-64 processor has: used without a run-time check.
#if !defined(QB_NO_SIMD) && defined(__SSE2__)
#define QB_SIMD_SSE2 1
#include <emmintrin.h>
#endif

namespace qb::simd {

#ifdef QB_SIMD_X86
// Each answer is asked once per process.
inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

inline bool has_avx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}

inline bool has_avx512dq_vl() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl");
    return yes;
}

// `Kernel` inlined into a function compiled for AVX2.
template <auto Kernel, class... A>
QB_TARGET_AVX2 auto run_avx2(A&&... a) {
    return Kernel(std::forward<A>(a)...);
}
#else
constexpr bool has_avx2() { return false; }
constexpr bool has_avx512bw() { return false; }
constexpr bool has_avx512dq_vl() { return false; }
#endif

// Calls `Kernel` (a function marked [[gnu::always_inline]] whose loops the
// compiler vectorises) built for AVX2 where the processor has it, and as the
// baseline build otherwise.
template <auto Kernel, class... A>
[[gnu::always_inline]] inline auto run(A&&... a) {
#ifdef QB_SIMD_X86
    if (has_avx2()) return run_avx2<Kernel>(std::forward<A>(a)...);
#endif
    return Kernel(std::forward<A>(a)...);
}

}  // namespace qb::simd
