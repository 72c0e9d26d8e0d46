#include "scene/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "color/color_mapper.hpp"
#include "scene/images.hpp"

#include "util/parallel.hpp"
#include "util/simd.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace qb {

AxisTaps box_filter(uint32_t n, uint32_t m) {
    AxisTaps f;
    f.offsets.reserve(size_t{m} + 1);
    f.taps.reserve(size_t{m} + size_t{n} + 1);
    f.offsets.push_back(0);
    const double b = double(n) / double(m);
    for (uint32_t j = 0; j < m; ++j) {
        const double e = b * j, g = e + b;
        const uint32_t lo = static_cast<uint32_t>(std::min<double>(n - 1, std::floor(e)));
        double end = std::ceil(g);
        end = std::min<double>(n, std::max<double>(lo + 1, end));
        const size_t first = f.taps.size();
        double sum = 0;
        for (uint32_t l = lo; l < static_cast<uint32_t>(end); ++l) {
            const double overlap = std::min(g, double(l) + 1) - std::max(e, double(l));
            if (overlap > 0) {
                f.taps.push_back({l, static_cast<float>(overlap)});
                sum += overlap;
            }
        }
        if (sum > 0) {
            const float inv = static_cast<float>(1.0 / sum);
            for (size_t k = first; k < f.taps.size(); ++k) f.taps[k].weight *= inv;
        } else {
            f.taps.push_back({lo, 1.0f});
        }
        f.offsets.push_back(static_cast<uint32_t>(f.taps.size()));
    }
    return f;
}

namespace {

// Rows of the destination are independent: they are computed in parallel
// blocks, each with the same arithmetic in the same order as a serial loop,
// and without a full-size intermediate grid: a block works out just the
// intermediate rows it needs (rows shared by two blocks are computed twice,
// identically).
constexpr size_t kRowGrain = 16;

// Along x through `f`: out (m x C) from one row given by load(col, v).
template <int C, class Load>
void row_x(const AxisTaps& f, uint32_t m, float* out, Load load) {
    for (uint32_t j = 0; j < m; ++j) {
        float acc[C] = {};
        for (uint32_t t = f.offsets[j]; t < f.offsets[j + 1]; ++t) {
            float v[C];
            load(f.taps[t].index, v);
            const float w = f.taps[t].weight;
            for (int c = 0; c < C; ++c) acc[c] += w * v[c];
        }
        for (int c = 0; c < C; ++c) out[size_t{j} * C + c] = acc[c];
    }
}

// Bound of the horizontal-first intermediate grid of one block of rows
// (64 MB of floats). Blocks run side by side, one per worker, so a larger
// bound multiplied: a 2 x 8 field stretched into a 16,000,000 x 1 px SVG
// image held 1.4 GB at once.
constexpr double kMaxIntermediateFloats = 16777216.0;

// The source rows [k0, k1] that destination rows [j0, j1) read.
void rows_read(const AxisTaps& fy, size_t j0, size_t j1, uint32_t& k0, uint32_t& k1) {
    k0 = k1 = fy.taps[fy.offsets[j0]].index;
    for (uint32_t t = fy.offsets[j0]; t < fy.offsets[j1]; ++t) {
        k0 = std::min(k0, fy.taps[t].index);
        k1 = std::max(k1, fy.taps[t].index);
    }
}

// Filtering every source row to the full target width first needs rows x
// target width floats: for a tall source squeezed into a very wide, short
// target that ran to hundreds of gigabytes. Such blocks take the vertical
// pass first, which needs one source row.
bool too_wide_for_rows_first(uint32_t k0, uint32_t k1, uint32_t tw, int channels) {
    return double(k1 - k0 + 1) * double(tw) * channels > kMaxIntermediateFloats;
}

// Destination rows [j0, j1) of `separable` below.
template <int C, class Load, class Emit>
void separable_block(const AxisTaps& fx, const AxisTaps& fy, size_t w, uint32_t tw, bool vertical_first,
                     size_t j0, size_t j1, Load& load, Emit& emit) {
    std::vector<float> out(size_t{tw} * C);
    // Source rows this block reads, for the horizontal-first pass.
    uint32_t k0 = 0, k1 = 0;
    bool by_columns = vertical_first;
    if (!by_columns) {
        rows_read(fy, j0, j1, k0, k1);
        by_columns = too_wide_for_rows_first(k0, k1, tw, C);
    }
    if (by_columns) {
        std::vector<float> mid(w * C);
        for (size_t j = j0; j < j1; ++j) {
            std::fill(mid.begin(), mid.end(), 0.0f);
            for (uint32_t t = fy.offsets[j]; t < fy.offsets[j + 1]; ++t) {
                const float wt = fy.taps[t].weight;
                const uint32_t k = fy.taps[t].index;
                for (size_t x = 0; x < w; ++x) {
                    float v[C];
                    load(k, x, v);
                    for (int c = 0; c < C; ++c) mid[x * C + c] += wt * v[c];
                }
            }
            row_x<C>(fx, tw, out.data(), [&](size_t x, float* v) { std::copy_n(mid.data() + x * C, C, v); });
            emit(j, out.data());
        }
    } else {
        // The horizontal pass of the source rows this block reads.
        std::vector<float> mid(size_t(k1 - k0 + 1) * tw * C);
        std::vector<float> src(w * C);  // one source row, loaded once
        for (uint32_t k = k0; k <= k1; ++k) {
            for (size_t x = 0; x < w; ++x) load(k, x, src.data() + x * C);
            row_x<C>(fx, tw, mid.data() + size_t(k - k0) * tw * C,
                     [&](size_t x, float* v) { std::copy_n(src.data() + x * C, C, v); });
        }
        for (size_t j = j0; j < j1; ++j) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (uint32_t t = fy.offsets[j]; t < fy.offsets[j + 1]; ++t) {
                const float wt = fy.taps[t].weight;
                const float* src = mid.data() + size_t(fy.taps[t].index - k0) * tw * C;
                for (size_t i = 0; i < size_t{tw} * C; ++i) out[i] += wt * src[i];
            }
            emit(j, out.data());
        }
    }
}

// The two passes of a separable filter over C channels. `load(y, x, v)`
// fetches a source pixel; `emit(j, row)` takes destination row j (tw x C).
// Vertical first when that keeps the intermediate grid smaller.
template <int C, class Load, class Emit>
void separable(const AxisTaps& fx, const AxisTaps& fy, size_t w, size_t h, uint32_t tw, uint32_t th,
               bool vertical_first, Load load, Emit emit) {
    parallel::for_each_range(th, kRowGrain, [&](size_t j0, size_t j1) {
        separable_block<C>(fx, fy, w, tw, vertical_first, j0, j1, load, emit);
    });
}

uint8_t to_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

ImageData resample_rgba(const ImageData& im, uint32_t tw, uint32_t th) {
    const AxisTaps fx = box_filter(im.width, tw);
    const AxisTaps fy = box_filter(im.height, th);
    const uint8_t* src = im.rgba->data();
    const size_t w = im.width, h = im.height;
    auto rgba = std::make_shared<ImageBuffer<uint8_t>>(size_t{tw} * th * 4);  // every pixel written below
    uint8_t* d = rgba->data();
    const bool vertical_first = double(th) * double(w) < double(h) * double(tw);
    separable<4>(
        fx, fy, w, h, tw, th, vertical_first,
        [&](size_t y, size_t x, float* v) {
            const uint8_t* p = src + (y * w + x) * 4;
            const float a = p[3] * 0.003921569f;
            v[0] = a * p[0];
            v[1] = a * p[1];
            v[2] = a * p[2];
            v[3] = p[3];
        },
        [&](size_t j, const float* row) {
            uint8_t* o = d + j * size_t{tw} * 4;
            for (size_t i = 0; i < tw; ++i, o += 4) {
                const float* p = row + i * 4;
                if (p[3] <= 0) {
                    o[0] = o[1] = o[2] = o[3] = 0;
                    continue;
                }
                const float k = 255.0f / p[3];
                o[0] = to_byte(p[0] * k + 0.5f);
                o[1] = to_byte(p[1] * k + 0.5f);
                o[2] = to_byte(p[2] * k + 0.5f);
                o[3] = to_byte(p[3] + 0.5f);
            }
        });
    ImageData r;
    r.rgba = std::move(rgba);
    r.width = tw;
    r.height = th;
    return r;
}

// The horizontal taps of a value field, every destination pixel given the
// same number of slots K: its own taps in order, then slots of weight 0 on its
// last source pixel. A weight-0 slot adds 0 x (a finite value), a zero, to a
// sum that started at +0 and so is never -0: it changes no bit. The
// fixed-length inner loop is what makes the pass fast; the arithmetic per
// destination pixel is the plain loop's.
struct PaddedTaps {
    uint32_t k = 0;              // slots per destination pixel
    std::vector<uint32_t> index;  // tw x k source indices
    std::vector<float> weight;    // tw x k weights
    std::vector<float> coverage;  // per destination pixel: the weight sum of an all-finite row
    // With at most four taps per pixel, each a run of consecutive source
    // pixels: where each run starts, and the weights of slot s (four slots,
    // zero past a pixel's own taps) at s x tw + j.
    bool windows = false;
    std::vector<uint32_t> first;
    std::vector<float> weight4;
};

constexpr uint32_t kMaxPaddedSlots = 8;
// Wider targets (a field stretched into a very wide image) keep the plain
// loop rather than tables of several times the taps' own size.
constexpr uint32_t kMaxPaddedWidth = uint32_t{1} << 20;

bool pad_taps(const AxisTaps& f, uint32_t m, PaddedTaps& p) {
    if (m > kMaxPaddedWidth) return false;
    for (uint32_t j = 0; j < m; ++j) p.k = std::max(p.k, f.offsets[j + 1] - f.offsets[j]);
    if (p.k == 0 || p.k > kMaxPaddedSlots) return false;
    p.index.resize(size_t{m} * p.k);
    p.weight.resize(size_t{m} * p.k);
    p.coverage.resize(m);
    for (uint32_t j = 0; j < m; ++j) {
        float c = 0.0f;
        uint32_t last = 0;
        for (uint32_t s = 0; s < p.k; ++s) {
            const uint32_t t = f.offsets[j] + s;
            const bool real = t < f.offsets[j + 1];
            if (real) last = f.taps[t].index;
            p.index[size_t{j} * p.k + s] = last;
            p.weight[size_t{j} * p.k + s] = real ? f.taps[t].weight : 0.0f;
            if (real) c += f.taps[t].weight * 1.0f;
        }
        p.coverage[j] = c;
    }
    p.windows = p.k <= 4;
    for (uint32_t j = 0; j < m && p.windows; ++j)
        for (uint32_t t = f.offsets[j] + 1; t < f.offsets[j + 1]; ++t)
            p.windows = p.windows && f.taps[t].index == f.taps[t - 1].index + 1;
    if (p.windows) {
        p.first.resize(m);
        p.weight4.assign(size_t{m} * 4, 0.0f);
        for (uint32_t j = 0; j < m; ++j) {
            p.first[j] = f.taps[f.offsets[j]].index;
            for (uint32_t t = f.offsets[j]; t < f.offsets[j + 1]; ++t)
                p.weight4[size_t{t - f.offsets[j]} * m + j] = f.taps[t].weight;
        }
    }
    return true;
}

// Destination pixels [j0, m) of one row.
template <uint32_t K>
void filter_row_padded(const PaddedTaps& p, uint32_t j0, uint32_t m, const float* row, float* out) {
    const uint32_t* ix = p.index.data() + size_t{j0} * K;
    const float* wt = p.weight.data() + size_t{j0} * K;
    for (uint32_t j = j0; j < m; ++j, ix += K, wt += K) {
        float acc = 0.0f;
        for (uint32_t s = 0; s < K; ++s) acc += wt[s] * row[ix[s]];
        out[j] = acc;
    }
}

uint32_t filter_row_vectors(const PaddedTaps& p, uint32_t m, uint32_t row_len, const float* row, float* out);

// The horizontal pass of one row of `row_len` finite values.
void filter_row(const PaddedTaps& p, uint32_t m, uint32_t row_len, const float* row, float* out) {
    const uint32_t j0 = filter_row_vectors(p, m, row_len, row, out);
    switch (p.k) {
    case 1: return filter_row_padded<1>(p, j0, m, row, out);
    case 2: return filter_row_padded<2>(p, j0, m, row, out);
    case 3: return filter_row_padded<3>(p, j0, m, row, out);
    case 4: return filter_row_padded<4>(p, j0, m, row, out);
    case 5: return filter_row_padded<5>(p, j0, m, row, out);
    case 6: return filter_row_padded<6>(p, j0, m, row, out);
    case 7: return filter_row_padded<7>(p, j0, m, row, out);
    default: return filter_row_padded<8>(p, j0, m, row, out);
    }
}

// True when no value of the row is NaN or infinite (exponent bits all ones).
// Run through simd::run, as add_scaled_row.
[[gnu::always_inline]] inline bool all_finite(const float* row, size_t n) {
    uint32_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, row + i, 4);
        worst = std::max(worst, bits & 0x7fffffffu);
    }
    return worst < 0x7f800000u;
}

// ---- the field path's inner loops, eight lanes at a time with AVX2 ----
//
// Each lane does the plain loop's single-precision operations in the same
// order (products and sums kept apart, never fused), so every path gives the
// same bits; the processor picks the path at run time.

// out[i] += wt x src[i]: one source row's share in the vertical pass.
[[gnu::always_inline]] inline void add_scaled_row(float* out, const float* src, float wt, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] += wt * src[i];
}

#ifdef QB_SIMD_X86

// Destination pixels [0, m) of the horizontal pass with at most four taps
// each, contiguous from first[j]: each pixel's four source values are loaded
// as one window and the windows of eight pixels transposed, so that tap s of
// eight pixels is one vector. Slots past a pixel's own taps have weight 0 and
// read a finite neighbour: they add a zero, as the padded scalar loop does.
// `weights` holds slot s of pixel j at s x m + j. Pixels whose window would
// pass the row's end are left to the scalar loop; returns how many were done.
QB_TARGET_AVX2 uint32_t filter_row4_avx2(const uint32_t* first, const float* weights, uint32_t m, uint32_t row_len,
                                         const float* row, float* out) {
    uint32_t j = 0;
    for (; j + 8 <= m && first[j + 7] + 4 <= row_len; j += 8) {
        __m128 a0 = _mm_loadu_ps(row + first[j]), a1 = _mm_loadu_ps(row + first[j + 1]);
        __m128 a2 = _mm_loadu_ps(row + first[j + 2]), a3 = _mm_loadu_ps(row + first[j + 3]);
        __m128 b0 = _mm_loadu_ps(row + first[j + 4]), b1 = _mm_loadu_ps(row + first[j + 5]);
        __m128 b2 = _mm_loadu_ps(row + first[j + 6]), b3 = _mm_loadu_ps(row + first[j + 7]);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        __m256 acc = _mm256_setzero_ps();
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(weights + j), _mm256_set_m128(b0, a0)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(weights + m + j), _mm256_set_m128(b1, a1)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(weights + 2 * size_t{m} + j), _mm256_set_m128(b2, a2)));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(weights + 3 * size_t{m} + j), _mm256_set_m128(b3, a3)));
        _mm256_storeu_ps(out + j, acc);
    }
    return j;
}

// Destination pixels [0, tw) of one row from the averaged sums S and covered
// weights C: the colour of round(clamp(S / C) x 255) with its alpha scaled by
// C, or transparent where C is not positive. Returns how many were done.
QB_TARGET_AVX2 size_t emit_row_avx2(const float* srow, const float* crow, size_t tw, const uint8_t* lut, uint8_t* px,
                                    float* nv) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), c255 = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f), nan = _mm256_set1_ps(std::nanf(""));
    const int* table = reinterpret_cast<const int*>(lut);
    size_t i = 0;
    for (; i + 8 <= tw; i += 8) {
        const __m256 s = _mm256_loadu_ps(srow + i), c = _mm256_loadu_ps(crow + i);
        const __m256 covered = _mm256_cmp_ps(c, zero, _CMP_GT_OQ);
        __m256 t = _mm256_div_ps(s, c);
        t = _mm256_andnot_ps(_mm256_cmp_ps(t, zero, _CMP_LT_OQ), t);    // t < 0 -> 0 (keeps -0)
        t = _mm256_blendv_ps(t, one, _mm256_cmp_ps(one, t, _CMP_LT_OQ));  // t > 1 -> 1
        __m256 y = _mm256_mul_ps(t, c255);
        y = _mm256_and_ps(y, _mm256_cmp_ps(y, zero, _CMP_GT_OQ));  // !(y > 0) -> 0
        const __m256i k = _mm256_cvttps_epi32(y);
        const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(k)), half, _CMP_GE_OQ));
        const __m256i entry = _mm256_sub_epi32(k, up);
        const __m256i mask = _mm256_castps_si256(covered);
        const __m256i colour = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), table, entry, mask, 4);
        // alpha = the entry's alpha x C + 0.5, at most 255, truncated (C > 0
        // keeps it above zero).
        const __m256 a = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(colour, 24)), c), half);
        const __m256i alpha = _mm256_cvttps_epi32(_mm256_min_ps(a, c255));
        const __m256i out = _mm256_or_si256(_mm256_and_si256(colour, _mm256_set1_epi32(0x00ffffff)),
                                            _mm256_slli_epi32(alpha, 24));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i * 4), _mm256_and_si256(out, mask));
        _mm256_storeu_ps(nv + i, _mm256_blendv_ps(nan, t, covered));
    }
    return i;
}
#endif

// The leading destination pixels the vector loop can do (none without AVX2).
uint32_t filter_row_vectors(const PaddedTaps& p, uint32_t m, uint32_t row_len, const float* row, float* out) {
#ifdef QB_SIMD_X86
    if (p.windows && simd::has_avx2()) return filter_row4_avx2(p.first.data(), p.weight4.data(), m, row_len, row, out);
#endif
    return 0;
}

size_t emit_row_vectors(const float* srow, const float* crow, size_t tw, const uint8_t* lut, uint8_t* px, float* nv) {
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) return emit_row_avx2(srow, crow, tw, lut, px, nv);
#endif
    return 0;
}

ImageData resample_field(const ImageData& im, uint32_t tw, uint32_t th) {
    const AxisTaps fx = box_filter(im.width, tw);
    const AxisTaps fy = box_filter(im.height, th);
    const float* vals = im.field->values->data();
    const std::array<uint8_t, 1024>& lut = *im.field->lut;
    const size_t w = im.width;
    const size_t n = size_t{tw} * th;
    // Every pixel and value is written below.
    auto rgba = std::make_shared<ImageBuffer<uint8_t>>(n * 4);
    auto values = std::make_shared<ImageBuffer<float>>(n);
    uint8_t* d = rgba->data();
    float* nv = values->data();
    // (S, C): the weighted sum of finite values and the weight they cover;
    // always horizontal first.
    auto load = [&](size_t y, size_t x, float* v) {
        const float s = vals[y * w + x];
        const bool finite = std::isfinite(s);
        v[0] = finite ? s : 0.0f;
        v[1] = finite ? 1.0f : 0.0f;
    };
    auto emit_sc = [&](size_t j, const float* srow, const float* crow, size_t step) {
        const size_t i0 = step == 1 ? emit_row_vectors(srow, crow, tw, lut.data(), d + j * tw * 4, nv + j * tw) : 0;
        for (size_t i = i0; i < tw; ++i) {
            const size_t o = j * tw + i;
            const float s = srow[i * step], c = crow[i * step];
            if (!(c > 0)) {
                std::fill_n(d + o * 4, 4, uint8_t{0});
                nv[o] = std::nanf("");
                continue;
            }
            const float t = std::clamp(s / c, 0.0f, 1.0f);
            // round(t x 255), halves away from zero, without the library call
            // (and a NaN, which no sum of finite values gives, as entry 0).
            const uint32_t index = color::ColorMapper::index(t);
            d[o * 4 + 0] = lut[index * 4 + 0];
            d[o * 4 + 1] = lut[index * 4 + 1];
            d[o * 4 + 2] = lut[index * 4 + 2];
            d[o * 4 + 3] = to_byte(lut[index * 4 + 3] * c + 0.5f);
            nv[o] = t;
        }
    };
    auto emit = [&](size_t j, const float* row) { emit_sc(j, row, row + 1, 2); };

    PaddedTaps px;
    const bool padded = pad_taps(fx, tw, px);
    parallel::for_each_range(th, kRowGrain, [&](size_t j0, size_t j1) {
        uint32_t k0 = 0, k1 = 0;
        rows_read(fy, j0, j1, k0, k1);
        if (!padded || too_wide_for_rows_first(k0, k1, tw, 2)) {
            separable_block<2>(fx, fy, w, tw, false, j0, j1, load, emit);
            return;
        }
        // The horizontal pass of the rows this block reads, as two planes:
        // sums S and covered weights C. A row without missing values filters
        // its values as they are, and its C is the same for every such row.
        const size_t rows = size_t(k1 - k0 + 1);
        // Written in full before they are read.
        const auto mid_s = std::make_unique_for_overwrite<float[]>(rows * tw);
        const auto mid_c = std::make_unique_for_overwrite<float[]>(rows * tw);
        std::vector<float> row_s, row_c;
        for (uint32_t k = k0; k <= k1; ++k) {
            const float* src = vals + size_t{k} * w;
            float* os = mid_s.get() + size_t(k - k0) * tw;
            float* oc = mid_c.get() + size_t(k - k0) * tw;
            if (simd::run<all_finite>(src, w)) {
                filter_row(px, tw, uint32_t(w), src, os);
                std::copy_n(px.coverage.data(), tw, oc);
                continue;
            }
            row_s.resize(w);
            row_c.resize(w);
            for (size_t x = 0; x < w; ++x) {
                float v[2];
                load(k, x, v);
                row_s[x] = v[0];
                row_c[x] = v[1];
            }
            filter_row(px, tw, uint32_t(w), row_s.data(), os);
            filter_row(px, tw, uint32_t(w), row_c.data(), oc);
        }
        // The vertical pass, element by element as in the plain loop.
        std::vector<float> out_s(tw), out_c(tw);
        for (size_t j = j0; j < j1; ++j) {
            std::fill(out_s.begin(), out_s.end(), 0.0f);
            std::fill(out_c.begin(), out_c.end(), 0.0f);
            for (uint32_t t = fy.offsets[j]; t < fy.offsets[j + 1]; ++t) {
                const float wt = fy.taps[t].weight;
                const float* ss = mid_s.get() + size_t(fy.taps[t].index - k0) * tw;
                const float* sc = mid_c.get() + size_t(fy.taps[t].index - k0) * tw;
                simd::run<add_scaled_row>(out_s.data(), ss, wt, tw);
                simd::run<add_scaled_row>(out_c.data(), sc, wt, tw);
            }
            emit_sc(j, out_s.data(), out_c.data(), 1);
        }
    });
    ImageData r;
    r.rgba = std::move(rgba);
    r.width = tw;
    r.height = th;
    r.field = ImageField{std::move(values), std::make_shared<const std::array<uint8_t, 1024>>(lut)};
    return r;
}

}  // namespace

ImageData resampled_to(const ImageData& image, uint32_t tw, uint32_t th) {
    const bool sized = image.width != 0 && image.height != 0 && tw != 0 && th != 0;
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (sized && image.field && image.field->values && image.field->lut && image.field->values->size() == pixels)
        return resample_field(image, tw, th);
    if (sized && image.rgba && image.rgba->size() == pixels * 4) return resample_rgba(image, tw, th);
    // Nothing to resample from: the bytes as they are, under the new size.
    ImageData r;
    const auto rgba = image_rgba(image);
    r.rgba = rgba ? rgba : std::make_shared<const ImageBuffer<uint8_t>>();
    r.width = tw;
    r.height = th;
    return r;
}

namespace {

double to_pixels(double v) {
    if (std::isnan(v)) return 1;
    return std::max(1.0, std::round(v));
}

}  // namespace

std::pair<uint32_t, uint32_t> budget_pixel_size(double w, double h) {
    constexpr double kBudget = 16'000'000.0;
    w = to_pixels(w);
    h = to_pixels(h);
    if (w * h > kBudget) {
        const double f = std::sqrt(kBudget / (w * h));
        w = to_pixels(w * f);
        h = to_pixels(h * f);
        // A side raised to one pixel leaves the other as long as it was: cap
        // that one too, so the size always holds the budget (and fits 32 bits).
        if (w * h > kBudget) {
            if (w >= h)
                w = std::floor(kBudget / h);
            else
                h = std::floor(kBudget / w);
        }
    }
    return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

}  // namespace qb
