#include "scene/images.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "color/color_mapper.hpp"
#include "util/errors.hpp"
#include "util/hugepages.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"

namespace qb {

using color::ColorMapper;

namespace {

void normalise_span(double p, double ext, double& lo, double& hi) {
    const double q = p + ext;
    if (std::isnan(p)) {
        lo = hi = q;
    } else if (std::isnan(q)) {
        lo = hi = p;
    } else {
        lo = std::fmin(p, q);
        hi = std::fmax(p, q);
    }
}

// The byte count of a width x height RGBA image, exact: two 32-bit sides
// times 4 need up to 66 bits.
unsigned __int128 rgba_bytes(uint32_t width, uint32_t height) {
    return static_cast<unsigned __int128>(width) * height * 4;
}

// width x height x 4 when it fits in size_t, else nothing.
bool rgba_size(uint32_t width, uint32_t height, size_t& out) {
    const unsigned __int128 n = rgba_bytes(width, height);
    if (n > std::numeric_limits<size_t>::max()) return false;
    out = static_cast<size_t>(n);
    return true;
}

std::string decimal(unsigned __int128 v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

}  // namespace

void set_image_rect(ImageNode& node, double x, double y, double w, double h) {
    normalise_span(x, w, node.x0, node.x1);
    normalise_span(y, h, node.y0, node.y1);
}

ImageNode make_image(std::vector<uint8_t> rgba, uint32_t width, uint32_t height, double x, double y,
                     double w, double h, bool flip_x, bool flip_y) {
    size_t expected = 0;
    if (!rgba_size(width, height, expected) || rgba.size() != expected) {
        throw ValueError("image data has " + std::to_string(rgba.size()) + " bytes, but a " +
                         std::to_string(width) + " x " + std::to_string(height) + " RGBA image needs " +
                         std::to_string(width) + " x " + std::to_string(height) + " x 4 = " +
                         decimal(rgba_bytes(width, height)) + " bytes");
    }
    ImageNode node;
    if ((flip_x || flip_y) && expected > 0) {
        std::vector<uint8_t> out(expected);
        const size_t row = size_t{width} * 4;
        for (uint32_t i = 0; i < height; ++i) {
            const uint8_t* src = rgba.data() + size_t{flip_y ? height - 1 - i : i} * row;
            uint8_t* dst = out.data() + size_t{i} * row;
            if (!flip_x) {
                std::memcpy(dst, src, row);
            } else {
                for (uint32_t j = 0; j < width; ++j)
                    std::memcpy(dst + size_t{j} * 4, src + size_t{width - 1 - j} * 4, 4);
            }
        }
        rgba = std::move(out);
    }
    node.image.rgba = std::make_shared<const ImageBuffer<uint8_t>>(std::move(rgba));
    node.image.width = width;
    node.image.height = height;
    set_image_rect(node, x, y, w, h);
    return node;
}

namespace {

// Rows [r0, r1) of a colormapped image, with the scale's kind fixed so the
// per-value work inlines. `checked` looks every table entry up through the
// bounds check; a full 256-entry table needs none.
// Columns [c0, width) of one row: `src` is the source row, `fv` and `px`
// (null for a field-only image) the output row.
template <ScaleFn::Kind K, bool checked>
void map_cells(const ColorMapper& mapper, const double* src, uint32_t c0, uint32_t width, bool flip_x,
               float* fv, uint8_t* px) {
    const ScaleFn scale{K, mapper.norm.threshold};
    const uint8_t* lut = mapper.lut.data();
    for (uint32_t c = c0; c < width; ++c) {
        const double v = src[flip_x ? width - 1 - c : c];
        float t;
        if (!mapper.normalise_scaled(scale(v), t)) {
            if (px) std::memset(px + size_t{c} * 4, 0, 4);
            fv[c] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        fv[c] = t;
        const uint32_t i = ColorMapper::index(t);
        if (px) std::memcpy(px + size_t{c} * 4, checked ? mapper.entry(i) : lut + size_t{4} * i, 4);
    }
}

template <ScaleFn::Kind K, bool checked>
void map_rows(const ColorMapper& mapper, const double* values, uint32_t width, uint32_t height,
              bool origin_upper, bool flip_x, uint32_t r0, uint32_t r1, uint8_t* px, float* fv) {
    for (uint32_t r = r0; r < r1; ++r) {
        const uint32_t sr = origin_upper ? r : height - 1 - r;
        const size_t out_row = size_t{r} * width;
        map_cells<K, checked>(mapper, values + size_t{sr} * width, 0, width, flip_x, fv + out_row,
                              px ? px + out_row * 4 : nullptr);
    }
}

template <bool checked>
void map_rows_any(const ColorMapper& mapper, const double* values, uint32_t width, uint32_t height,
                  bool origin_upper, bool flip_x, uint32_t r0, uint32_t r1, uint8_t* px, float* fv) {
    switch (mapper.norm.kind) {
    case ScaleFn::Kind::Linear:
        return map_rows<ScaleFn::Kind::Linear, checked>(mapper, values, width, height, origin_upper, flip_x, r0,
                                                        r1, px, fv);
    case ScaleFn::Kind::Log:
        return map_rows<ScaleFn::Kind::Log, checked>(mapper, values, width, height, origin_upper, flip_x, r0, r1,
                                                     px, fv);
    case ScaleFn::Kind::SymLog:
        return map_rows<ScaleFn::Kind::SymLog, checked>(mapper, values, width, height, origin_upper, flip_x, r0,
                                                        r1, px, fv);
    case ScaleFn::Kind::Logit:
        return map_rows<ScaleFn::Kind::Logit, checked>(mapper, values, width, height, origin_upper, flip_x, r0,
                                                       r1, px, fv);
    }
}

#ifdef QB_SIMD_X86

// The linear scale with a full table, eight values per step where the
// processor has AVX2: lane by lane the operations of
// ColorMapper::normalise_scaled and ColorMapper::index (IEEE subtraction and
// division in double precision, the clamp that lets NaN through, conversion
// to single precision, the single-precision product, truncation and the
// comparison with one half), so every normalised value and every pixel is the
// one the scalar loop gives. Values whose scale result is not finite get NaN
// and a transparent pixel, exactly as there. Returns the number of leading
// columns done; the scalar loop finishes the row.
struct LinearLanes {
    __m256d lo, span, one;
    __m256 c255, half, nan;
    __m256i narrow;  // the low 32 bits of each 64-bit lane, in order
};

QB_TARGET_AVX2 __attribute__((always_inline)) inline __m256d reversed(__m256d v) {
    return _mm256_permute4x64_pd(v, 0x1B);
}

// Four values to single-precision normalised values, and their finiteness as
// a mask of four 32-bit lanes in the low half.
QB_TARGET_AVX2 __attribute__((always_inline)) inline __m128 normalise4(const LinearLanes& c, __m256d u,
                                                                      __m128i& finite) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d fin = _mm256_cmp_pd(_mm256_sub_pd(u, u), zero, _CMP_EQ_OQ);
    finite = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(fin), c.narrow));
    __m256d x = _mm256_div_pd(_mm256_sub_pd(u, c.lo), c.span);
    x = _mm256_andnot_pd(_mm256_cmp_pd(x, zero, _CMP_LT_OQ), x);       // x < 0 -> 0; NaN stays
    x = _mm256_blendv_pd(x, c.one, _mm256_cmp_pd(x, c.one, _CMP_GT_OQ));  // x > 1 -> 1
    return _mm256_cvtpd_ps(x);
}

// Without `px` only the normalised values are written (the pixels are made
// from the field when needed).
template <bool kPixels>
QB_TARGET_AVX2 uint32_t map_linear_row_avx2(const ColorMapper& mapper, const double* src, uint32_t width,
                                            bool flip_x, float* fv, uint8_t* px) {
    const LinearLanes c{_mm256_set1_pd(mapper.lo), _mm256_set1_pd(mapper.span), _mm256_set1_pd(1.0),
                        _mm256_set1_ps(255.0f),    _mm256_set1_ps(0.5f),        _mm256_set1_ps(std::nanf("")),
                        _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)};
    const int* lut = reinterpret_cast<const int*>(mapper.lut.data());
    uint32_t c0 = 0;
    for (; c0 + 8 <= width; c0 += 8) {
        __m256d a, b;
        if (!flip_x) {
            // Two kilobytes ahead: the chain of conversions per value is long
            // enough to keep the hardware prefetcher from running far ahead.
            // (An address, not a pointer past the row: a prefetch never faults.)
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(src + c0) + 2048), _MM_HINT_T0);
            a = _mm256_loadu_pd(src + c0);
            b = _mm256_loadu_pd(src + c0 + 4);
        } else {
            // Output columns c0 .. c0 + 7 read source columns width - 1 - c0 down.
            const double* p = src + (width - c0 - 8);
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) - 2048), _MM_HINT_T0);
            a = reversed(_mm256_loadu_pd(p + 4));
            b = reversed(_mm256_loadu_pd(p));
        }
        __m128i fa, fb;
        const __m128 ta = normalise4(c, a, fa), tb = normalise4(c, b, fb);
        const __m256 t = _mm256_set_m128(tb, ta);
        const __m256i finite = _mm256_set_m128i(fb, fa);
        _mm256_storeu_ps(fv + c0, _mm256_blendv_ps(c.nan, t, _mm256_castsi256_ps(finite)));
        if constexpr (!kPixels) continue;
        __m256 y = _mm256_mul_ps(t, c.c255);
        y = _mm256_and_ps(y, _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_GT_OQ));  // !(y > 0) -> 0, NaN too
        const __m256i k = _mm256_cvttps_epi32(y);
        const __m256i up =
            _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(k)), c.half, _CMP_GE_OQ));
        const __m256i entry = _mm256_sub_epi32(k, up);  // t <= 1, so y <= 255 and no cap is needed
        const __m256i colour = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), lut, entry, finite, 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + size_t{c0} * 4), colour);
    }
    return c0;
}

#endif

// Rows [r0, r1) with the linear scale and a full table: whole vectors where
// the processor allows, the scalar loop for the rest of each row.
void map_rows_linear(const ColorMapper& mapper, const double* values, uint32_t width, uint32_t height,
                     bool origin_upper, bool flip_x, uint32_t r0, uint32_t r1, uint8_t* px, float* fv) {
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) {
        for (uint32_t r = r0; r < r1; ++r) {
            const uint32_t sr = origin_upper ? r : height - 1 - r;
            const double* src = values + size_t{sr} * width;
            const size_t out_row = size_t{r} * width;
            const uint32_t done =
                px ? map_linear_row_avx2<true>(mapper, src, width, flip_x, fv + out_row, px + out_row * 4)
                   : map_linear_row_avx2<false>(mapper, src, width, flip_x, fv + out_row, nullptr);
            // The tail: the same row through the scalar loop, from column `done`.
            map_cells<ScaleFn::Kind::Linear, false>(mapper, src, done, width, flip_x, fv + out_row,
                                                    px ? px + out_row * 4 : nullptr);
        }
        return;
    }
#endif
    map_rows<ScaleFn::Kind::Linear, false>(mapper, values, width, height, origin_upper, flip_x, r0, r1, px, fv);
}

// A buffer of n elements for a field written in full right after, neither
// zero-filled first nor faulted in by one thread: the workers that fill it
// touch its pages first. Large ones get huge pages before that.
template <class T>
std::shared_ptr<ImageBuffer<T>> field_buffer(size_t n) {
    auto v = std::make_shared<ImageBuffer<T>>(n);
    advise_huge_pages(v->data(), n * sizeof(T));
    return v;
}

}  // namespace

ImageNode make_colormapped_image(std::span<const double> values, uint32_t width, uint32_t height,
                                 double vmin, double vmax, std::vector<uint8_t> lut, bool origin_upper,
                                 double x, double y, double w, double h, std::string_view norm,
                                 bool flip_x) {
    // width x height fits in 64 bits; the field must hold every pixel's value,
    // which also bounds the allocations below by the size of the input.
    const uint64_t count = uint64_t{width} * height;
    if (values.size() < count) {
        throw InconsistentArguments("value index " + std::to_string(values.size()) + " is out of range for " +
                            std::to_string(values.size()) + " values (a " + std::to_string(width) + " x " +
                            std::to_string(height) + " field needs " + std::to_string(count) + ")");
    }
    const bool value_path = lut.size() == 1024;
    const ColorMapper mapper(std::move(lut), norm, vmin, vmax);

    const size_t n = static_cast<size_t>(count);
    // With the whole table and finite bounds, a normalised value is NaN
    // exactly when its pixel is transparent (a finite value cannot give NaN
    // through a finite lo and span), so the pixels follow from the field and
    // are made only if the image is ever drawn at its own size (image_rgba):
    // it is usually resampled from the field, and the full-size pixels were
    // as many bytes again to write. Other images keep their pixels.
    const bool pixels_from_field =
        value_path && n > 0 && std::isfinite(mapper.lo) && std::isfinite(mapper.span);
    auto rgba = pixels_from_field ? nullptr : field_buffer<uint8_t>(n * 4);
    auto field = field_buffer<float>(n);
    uint8_t* px = rgba ? rgba->data() : nullptr;
    float* fv = field->data();
    if (mapper.lut.size() >= 1024) {
        // Every entry exists: rows map independently, in parallel.
        const size_t grain = std::max<size_t>(1, 65536 / std::max<uint32_t>(width, 1));
        parallel::for_each_range(height, grain, [&](size_t r0, size_t r1) {
            if (mapper.norm.kind == ScaleFn::Kind::Linear)
                map_rows_linear(mapper, values.data(), width, height, origin_upper, flip_x, uint32_t(r0),
                                uint32_t(r1), px, fv);
            else
                map_rows_any<false>(mapper, values.data(), width, height, origin_upper, flip_x, uint32_t(r0),
                                    uint32_t(r1), px, fv);
        });
    } else {
        // A short table fails at the first pixel (in output order) that needs
        // a missing entry, whatever the number of workers.
        map_rows_any<true>(mapper, values.data(), width, height, origin_upper, flip_x, 0, height, px, fv);
    }

    ImageNode node;
    node.image.rgba = std::move(rgba);
    node.image.width = width;
    node.image.height = height;
    // The value path of resampling needs the whole 256-entry table; any other
    // table size resamples the colours instead.
    if (value_path) {
        auto table = std::make_shared<std::array<uint8_t, 1024>>();
        std::memcpy(table->data(), mapper.lut.data(), 1024);
        node.image = with_field(std::move(node.image), std::move(field), std::move(table));
    }
    set_image_rect(node, x, y, w, h);
    return node;
}

std::shared_ptr<const ImageBuffer<uint8_t>> image_rgba(const ImageData& image) {
    if (image.rgba) return image.rgba;
    if (!image.field || !image.field->values || !image.field->lut) return nullptr;
    const ImageBuffer<float>& values = *image.field->values;
    if (values.size() != uint64_t{image.width} * image.height) return nullptr;
    const uint8_t* lut = image.field->lut->data();
    auto rgba = std::make_shared<ImageBuffer<uint8_t>>(values.size() * 4);  // every pixel written below
    uint8_t* px = rgba->data();
    const float* t = values.data();
    parallel::for_each_range(values.size(), 65536, [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
            if (std::isnan(t[i]))
                std::memset(px + i * 4, 0, 4);
            else
                std::memcpy(px + i * 4, lut + size_t{4} * ColorMapper::index(t[i]), 4);
        }
    });
    return rgba;
}

const void* image_identity(const ImageData& image) {
    if (image.rgba) return image.rgba.get();
    return image.field && image.field->values ? image.field->values.get() : nullptr;
}

ImageData with_field(ImageData image, std::shared_ptr<const ImageBuffer<float>> values,
                     std::shared_ptr<const std::array<uint8_t, 1024>> lut) {
    image.field = ImageField{std::move(values), std::move(lut)};
    return image;
}

}  // namespace qb
