#include "color/map_colors.hpp"

#include "util/hugepages.hpp"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace qb::color {
namespace {

// Values per piece of parallel work: large enough to amortise scheduling,
// small enough to share ten million values between workers. The pieces are
// fixed by the input length alone, so results never depend on the workers.
constexpr size_t kPiece = size_t{1} << 16;

struct PieceResult {
    uint32_t highest = 0;
    bool any = false;
};

// The scale's kind is a template argument so that its dispatch leaves the
// per-value loop; the scale function itself is the mapper's own.
template <ScaleFn::Kind K>
PieceResult map_piece_as(const ColorMapper& mapper, const double* v, uint16_t* idx, size_t n) {
    ScaleFn scale = mapper.norm;
    scale.kind = K;
    PieceResult r;
    for (size_t i = 0; i < n; ++i) {
        // The per-value chain of conversions is long enough to keep the
        // hardware prefetcher from running far ahead; a software hint two
        // kilobytes out helps (measured about 20% on ten million values).
        if ((i & 7) == 0 && i + 256 < n) __builtin_prefetch(v + i + 256);
        float t;
        if (mapper.normalise_scaled(scale(v[i]), t)) {
            const uint32_t e = ColorMapper::index(t);
            r.highest = std::max(r.highest, e);
            r.any = true;
            idx[i] = static_cast<uint16_t>(e);
        } else {
            idx[i] = MappedColors::kTransparent;
        }
    }
    return r;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QB_MAP_AVX2 1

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

__attribute__((target("avx2"), always_inline)) inline __m128i map4(const Lanes& c, const double* p, __m128i& entry,
                                                                   __m256d& finite_any) {
    const __m256d u = _mm256_loadu_pd(p);
    const __m256d fin = _mm256_cmp_pd(_mm256_sub_pd(u, u), c.zero, _CMP_EQ_OQ);  // u finite
    finite_any = _mm256_or_pd(finite_any, fin);
    __m256d x = _mm256_div_pd(_mm256_sub_pd(u, c.lo), c.span);
    x = _mm256_andnot_pd(_mm256_cmp_pd(x, c.zero, _CMP_LT_OQ), x);          // x < 0 -> 0; NaN stays
    x = _mm256_blendv_pd(x, c.one, _mm256_cmp_pd(x, c.one, _CMP_GT_OQ));     // x > 1 -> 1
    __m128 y = _mm_mul_ps(_mm256_cvtpd_ps(x), c.c255);
    y = _mm_and_ps(y, _mm_cmp_ps(y, c.zerof, _CMP_GT_OQ));                   // !(y > 0) -> 0, NaN too
    const __m128i k = _mm_cvttps_epi32(y);
    const __m128i up = _mm_castps_si128(_mm_cmp_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(k)), c.half, _CMP_GE_OQ));
    // The 64-bit finiteness masks narrowed to 32-bit lanes.
    const __m128i f32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(fin), c.low_halves));
    entry = _mm_and_si128(_mm_sub_epi32(k, up), f32);  // y <= 255, so no cap is needed
    return _mm_or_si128(entry, _mm_andnot_si128(f32, c.transparent));
}

__attribute__((target("avx2"))) PieceResult map_linear_avx2(const ColorMapper& mapper, const double* v, uint16_t* idx,
                                                             size_t n) {
    const Lanes c{_mm256_set1_pd(mapper.lo),      _mm256_set1_pd(mapper.span), _mm256_setzero_pd(),
                  _mm256_set1_pd(1.0),            _mm_set1_ps(255.0f),         _mm_set1_ps(0.5f),
                  _mm_setzero_ps(),               _mm_set1_epi32(MappedColors::kTransparent),
                  _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)};
    __m128i highest = _mm_setzero_si128();
    __m256d finite_any = _mm256_setzero_pd();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i + 256 < n) __builtin_prefetch(v + i + 256);
        __m128i ea, eb;
        const __m128i ca = map4(c, v + i, ea, finite_any);
        const __m128i cb = map4(c, v + i + 4, eb, finite_any);
        highest = _mm_max_epu16(highest, _mm_packus_epi32(ea, eb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + i), _mm_packus_epi32(ca, cb));
    }
    alignas(16) uint16_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), highest);
    PieceResult r = map_piece_as<ScaleFn::Kind::Linear>(mapper, v + i, idx + i, n - i);
    for (uint16_t e : h) r.highest = std::max<uint32_t>(r.highest, e);
    r.any = r.any || _mm256_movemask_pd(finite_any) != 0;
    return r;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

PieceResult map_piece(const ColorMapper& mapper, const double* v, uint16_t* idx, size_t n) {
    using K = ScaleFn::Kind;
    switch (mapper.norm.kind) {
    case K::Linear:
#ifdef QB_MAP_AVX2
        if (has_avx2()) return map_linear_avx2(mapper, v, idx, n);
#endif
        return map_piece_as<K::Linear>(mapper, v, idx, n);
    case K::Log: return map_piece_as<K::Log>(mapper, v, idx, n);
    case K::SymLog: return map_piece_as<K::SymLog>(mapper, v, idx, n);
    case K::Logit: return map_piece_as<K::Logit>(mapper, v, idx, n);
    }
    return map_piece_as<K::Linear>(mapper, v, idx, n);
}

}  // namespace

MappedColors map_colors(const ColorMapper& mapper, std::span<const double> values) {
    MappedColors out;
    const size_t n = values.size();
    out.size = n;
    out.index = std::make_unique_for_overwrite<uint16_t[]>(n);
    advise_huge_pages(out.index.get(), n * sizeof(uint16_t));

    const size_t pieces = (n + kPiece - 1) / kPiece;
    std::vector<PieceResult> results(pieces);
    auto run = [&](size_t p) {
        const size_t begin = p * kPiece, len = std::min(kPiece, n - begin);
        results[p] = map_piece(mapper, values.data() + begin, out.index.get() + begin, len);
    };
    if (pieces <= 1) {
        for (size_t p = 0; p < pieces; ++p) run(p);
    } else {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t p = r.begin(); p != r.end(); ++p) run(p);
        });
    }

    // The table is checked once, for the highest entry any value uses: the
    // entries a table can serve form a prefix.
    PieceResult all;
    for (const auto& r : results) {
        all.highest = std::max(all.highest, r.highest);
        all.any = all.any || r.any;
    }
    out.palette.assign(MappedColors::kTransparent + 1, Color{0, 0, 0, 0});
    if (all.any) {
        mapper.entry(all.highest);  // throws when the table is too short
        for (uint32_t e = 0; e <= all.highest; ++e) {
            const uint8_t* p = mapper.entry(e);
            out.palette[e] = Color{p[0], p[1], p[2], p[3]};
        }
    }
    return out;
}

}  // namespace qb::color
