#include "color/map_colors.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "util/simd.hpp"

namespace qb::color {
namespace {

// Values per piece of parallel work: large enough to amortise scheduling,
// small enough to share ten million values between workers. The pieces are
// fixed by the input length alone, so results never depend on the workers.
constexpr size_t kPiece = size_t{1} << 16;

// Uses of each entry within one piece. Consecutive values often take the same
// entry (sorted or smooth data), and one counter per entry would then make
// every increment wait for the previous one; four interleaved rows break
// that chain.
struct PieceCounts {
    uint32_t row[4][kEntries];
};

// The uses of a piece, rows added up (a piece has fewer than 2^32 values).
using PieceUses = std::array<uint32_t, kEntries>;

// The vector paths write the entries of a block of values to a small buffer
// and count them in a second, scalar loop over it while it is in L1: counting
// inside the vector loop moves each lane out on the shuffle port the
// arithmetic needs (about 30% slower).
constexpr size_t kBlock = 2048;

// Adds the uses of m entries, m a multiple of four.
inline void count_entries(const uint16_t* e, size_t m, PieceCounts& c) {
    for (size_t j = 0; j < m; j += 4) {
        ++c.row[0][e[j]];
        ++c.row[1][e[j + 1]];
        ++c.row[2][e[j + 2]];
        ++c.row[3][e[j + 3]];
    }
}

inline double load_value(const uint64_t* slot) {
    double v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

// The scale's kind is a template argument so that its dispatch leaves the
// per-value loop; the scale function itself is the mapper's own.
template <ScaleFn::Kind K>
void map_piece_as(const ColorMapper& mapper, uint64_t* s, size_t n, const uint64_t* handles, PieceCounts& c) {
    ScaleFn scale = mapper.norm;
    scale.kind = K;
    for (size_t i = 0; i < n; ++i) {
        // The per-value chain of conversions is long enough to keep the
        // hardware prefetcher from running far ahead; a software hint two
        // kilobytes out helps (measured about 20% on ten million values).
        if ((i & 7) == 0 && i + 256 < n) __builtin_prefetch(s + i + 256, 1);
        float t;
        const uint32_t e =
            mapper.normalise_scaled(scale(load_value(s + i)), t) ? ColorMapper::index(t) : kTransparent;
        s[i] = handles[e];
        ++c.row[i & 3][e];
    }
}

#ifdef QB_SIMD_X86

// The linear case, eight values per step with AVX2 where the processor has
// it: the same operations as ColorMapper::normalise_scaled and
// ColorMapper::index lane by lane (IEEE division, conversion to single
// precision under the current rounding mode, the single-precision product,
// truncation and the comparison with one half), so every entry is the one
// the scalar path gives; only the instruction count changes.
struct Lanes {
    __m256d lo, span, zero, one;
    __m128 c255, half, zerof;
    __m128i transparent;
    __m256i low_halves;
};

// The entries of the four values at p (kTransparent where not finite).
QB_TARGET_AVX2 __attribute__((always_inline)) inline __m128i map4(const Lanes& c, const uint64_t* p) {
    const __m256d u = _mm256_loadu_pd(reinterpret_cast<const double*>(p));
    const __m256d fin = _mm256_cmp_pd(_mm256_sub_pd(u, u), c.zero, _CMP_EQ_OQ);  // u finite
    __m256d x = _mm256_div_pd(_mm256_sub_pd(u, c.lo), c.span);
    x = _mm256_andnot_pd(_mm256_cmp_pd(x, c.zero, _CMP_LT_OQ), x);          // x < 0 -> 0; NaN stays
    x = _mm256_blendv_pd(x, c.one, _mm256_cmp_pd(x, c.one, _CMP_GT_OQ));     // x > 1 -> 1
    __m128 y = _mm_mul_ps(_mm256_cvtpd_ps(x), c.c255);
    y = _mm_and_ps(y, _mm_cmp_ps(y, c.zerof, _CMP_GT_OQ));                   // !(y > 0) -> 0, NaN too
    const __m128i k = _mm_cvttps_epi32(y);
    const __m128i up = _mm_castps_si128(_mm_cmp_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(k)), c.half, _CMP_GE_OQ));
    // The 64-bit finiteness masks narrowed to 32-bit lanes.
    const __m128i f32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(fin), c.low_halves));
    const __m128i entry = _mm_and_si128(_mm_sub_epi32(k, up), f32);  // y <= 255, so no cap is needed
    return _mm_or_si128(entry, _mm_andnot_si128(f32, c.transparent));
}

QB_TARGET_AVX2 void map_linear_avx2(const ColorMapper& mapper, uint64_t* s, size_t n, const uint64_t* handles,
                                    PieceCounts& counts) {
    const Lanes c{_mm256_set1_pd(mapper.lo),      _mm256_set1_pd(mapper.span), _mm256_setzero_pd(),
                  _mm256_set1_pd(1.0),            _mm_set1_ps(255.0f),         _mm_set1_ps(0.5f),
                  _mm_setzero_ps(),               _mm_set1_epi32(static_cast<int>(kTransparent)),
                  _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)};
    const auto* table = reinterpret_cast<const long long*>(handles);
    alignas(64) uint16_t entries[kBlock];
    size_t i = 0;
    while (i + 8 <= n) {
        const size_t first = i, end = std::min(n, i + kBlock) & ~size_t{7};
        for (; i < end; i += 8) {
            if (i + 256 < n) __builtin_prefetch(s + i + 256, 1);
            // Both halves are read before either is overwritten.
            const __m128i ea = map4(c, s + i);
            const __m128i eb = map4(c, s + i + 4);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), _mm256_i32gather_epi64(table, ea, 8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i + 4), _mm256_i32gather_epi64(table, eb, 8));
            _mm_store_si128(reinterpret_cast<__m128i*>(entries + (i - first)), _mm_packus_epi32(ea, eb));
        }
        count_entries(entries, i - first, counts);
    }
    map_piece_as<ScaleFn::Kind::Linear>(mapper, s + i, n - i, handles, counts);
}

// GCC 12's AVX-512 conversion and gather intrinsics start from an undefined
// vector and trip -Wmaybe-uninitialized in its own headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Eight values per vector with AVX-512, where the processor has it (about 10%
// faster than the AVX2 steps on ten million values). The same entries as
// ColorMapper with fewer steps, each shortcut exact:
// - the clamp to [0, 1] is max(x, 0) then min(x, 1); max turns a NaN into 0,
//   and a NaN and 0 both give entry 0 in the scalar path;
// - the single-precision product y then lies in [0, 255], never NaN, so
//   rounding half away from zero is floor(y + 0.5), computed in double where
//   y + 0.5 is exact (checked against ColorMapper::index for every float in
//   [0, 1]).
QB_TARGET_AVX512DQ_VL void map_linear_avx512(const ColorMapper& mapper, uint64_t* s, size_t n,
                                             const uint64_t* handles, PieceCounts& counts) {
    const __m512d lo = _mm512_set1_pd(mapper.lo), span = _mm512_set1_pd(mapper.span);
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    const __m256 c255 = _mm256_set1_ps(255.0f);
    const __m256i transparent = _mm256_set1_epi32(static_cast<int>(kTransparent));
    alignas(64) uint16_t entries[kBlock];
    size_t i = 0;
    while (i + 8 <= n) {
        const size_t first = i, end = std::min(n, i + kBlock) & ~size_t{7};
        for (; i < end; i += 8) {
            if (i + 256 < n) __builtin_prefetch(s + i + 256, 1);
            const __m512d u = _mm512_loadu_pd(reinterpret_cast<const double*>(s + i));
            const __mmask8 not_finite = _mm512_fpclass_pd_mask(u, 0x99);  // NaNs and infinities
            __m512d x = _mm512_div_pd(_mm512_sub_pd(u, lo), span);
            x = _mm512_min_pd(_mm512_max_pd(x, zero), one);
            const __m256 y = _mm256_mul_ps(_mm512_cvtpd_ps(x), c255);
            const __m256i k = _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_cvtps_pd(y), half));
            const __m256i e = _mm256_mask_blend_epi32(not_finite, k, transparent);
            _mm512_storeu_si512(s + i, _mm512_i32gather_epi64(e, handles, 8));
            _mm_store_si128(reinterpret_cast<__m128i*>(entries + (i - first)), _mm256_cvtepi32_epi16(e));
        }
        count_entries(entries, i - first, counts);
    }
    map_piece_as<ScaleFn::Kind::Linear>(mapper, s + i, n - i, handles, counts);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

void map_piece(const ColorMapper& mapper, uint64_t* s, size_t n, const uint64_t* handles, PieceCounts& c) {
    using K = ScaleFn::Kind;
    switch (mapper.norm.kind) {
    case K::Linear:
#ifdef QB_SIMD_X86
        if (simd::has_avx512dq_vl()) return map_linear_avx512(mapper, s, n, handles, c);
        if (simd::has_avx2()) return map_linear_avx2(mapper, s, n, handles, c);
#endif
        return map_piece_as<K::Linear>(mapper, s, n, handles, c);
    case K::Log: return map_piece_as<K::Log>(mapper, s, n, handles, c);
    case K::SymLog: return map_piece_as<K::SymLog>(mapper, s, n, handles, c);
    case K::Logit: return map_piece_as<K::Logit>(mapper, s, n, handles, c);
    }
    return map_piece_as<K::Linear>(mapper, s, n, handles, c);
}

}  // namespace

EntryUses map_colors_in_place(const ColorMapper& mapper, uint64_t* slots, size_t n,
                              const std::array<uint64_t, kEntries>& handles) {
    const size_t pieces = (n + kPiece - 1) / kPiece;
    std::vector<PieceUses> piece_uses(pieces);
    auto run = [&](size_t p) {
        const size_t begin = p * kPiece, len = std::min(kPiece, n - begin);
        PieceCounts c{};
        map_piece(mapper, slots + begin, len, handles.data(), c);
        for (size_t e = 0; e < kEntries; ++e) piece_uses[p][e] = c.row[0][e] + c.row[1][e] + c.row[2][e] + c.row[3][e];
    };
    if (pieces <= 1) {
        for (size_t p = 0; p < pieces; ++p) run(p);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t p = r.begin(); p != r.end(); ++p) run(p);
        });
    }

    EntryUses uses;
    for (const auto& u : piece_uses)
        for (size_t e = 0; e < kEntries; ++e) uses.count[e] += u[e];
    // The table is checked once, for the highest entry any value uses: the
    // entries a table can serve form a prefix.
    if (const int top = uses.highest(); top >= 0) mapper.entry(static_cast<uint32_t>(top));
    return uses;
}

}  // namespace qb::color
