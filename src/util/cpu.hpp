// Processor features that the vector paths pick at run time. Each is asked
// once per process; every path gives the same results, so the answers only
// decide speed.
#pragma once

namespace qb::cpu {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// AVX-512 with its byte and word instructions (pixel blits).
inline bool has_avx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}

// AVX-512 with its double/quad-word instructions and 128/256-bit forms
// (value mapping).
inline bool has_avx512dq_vl() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("avx512vl");
    return yes;
}
#else
inline bool has_avx2() { return false; }
inline bool has_avx512bw() { return false; }
inline bool has_avx512dq_vl() { return false; }
#endif

}  // namespace qb::cpu
