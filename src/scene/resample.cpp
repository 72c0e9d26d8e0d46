#include "scene/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "scene/color_mapper.hpp"

#include "util/parallel.hpp"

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
// (1 GB of floats).
constexpr double kMaxIntermediateFloats = 268435456.0;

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
    auto rgba = std::make_shared<std::vector<uint8_t>>(size_t{tw} * th * 4);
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
};

constexpr uint32_t kMaxPaddedSlots = 8;

bool pad_taps(const AxisTaps& f, uint32_t m, PaddedTaps& p) {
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
    return true;
}

template <uint32_t K>
void filter_row_padded(const PaddedTaps& p, uint32_t m, const float* row, float* out) {
    const uint32_t* ix = p.index.data();
    const float* wt = p.weight.data();
    for (uint32_t j = 0; j < m; ++j, ix += K, wt += K) {
        float acc = 0.0f;
        for (uint32_t s = 0; s < K; ++s) acc += wt[s] * row[ix[s]];
        out[j] = acc;
    }
}

void filter_row(const PaddedTaps& p, uint32_t m, const float* row, float* out) {
    switch (p.k) {
    case 1: return filter_row_padded<1>(p, m, row, out);
    case 2: return filter_row_padded<2>(p, m, row, out);
    case 3: return filter_row_padded<3>(p, m, row, out);
    case 4: return filter_row_padded<4>(p, m, row, out);
    case 5: return filter_row_padded<5>(p, m, row, out);
    case 6: return filter_row_padded<6>(p, m, row, out);
    case 7: return filter_row_padded<7>(p, m, row, out);
    default: return filter_row_padded<8>(p, m, row, out);
    }
}

// True when no value of the row is NaN or infinite (exponent bits all ones).
bool all_finite(const float* row, size_t n) {
    uint32_t worst = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, row + i, 4);
        worst = std::max(worst, bits & 0x7fffffffu);
    }
    return worst < 0x7f800000u;
}

ImageData resample_field(const ImageData& im, uint32_t tw, uint32_t th) {
    const AxisTaps fx = box_filter(im.width, tw);
    const AxisTaps fy = box_filter(im.height, th);
    const float* vals = im.field->values->data();
    const std::array<uint8_t, 1024>& lut = *im.field->lut;
    const size_t w = im.width;
    const size_t n = size_t{tw} * th;
    auto rgba = std::make_shared<std::vector<uint8_t>>(n * 4);
    auto values = std::make_shared<std::vector<float>>(n);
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
        for (size_t i = 0; i < tw; ++i) {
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
            const uint32_t index = ColorMapper::index(t);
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
        std::vector<float> mid_s(rows * tw), mid_c(rows * tw);
        std::vector<float> row_s, row_c;
        for (uint32_t k = k0; k <= k1; ++k) {
            const float* src = vals + size_t{k} * w;
            float* os = mid_s.data() + size_t(k - k0) * tw;
            float* oc = mid_c.data() + size_t(k - k0) * tw;
            if (all_finite(src, w)) {
                filter_row(px, tw, src, os);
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
            filter_row(px, tw, row_s.data(), os);
            filter_row(px, tw, row_c.data(), oc);
        }
        // The vertical pass, element by element as in the plain loop.
        std::vector<float> out_s(tw), out_c(tw);
        for (size_t j = j0; j < j1; ++j) {
            std::fill(out_s.begin(), out_s.end(), 0.0f);
            std::fill(out_c.begin(), out_c.end(), 0.0f);
            for (uint32_t t = fy.offsets[j]; t < fy.offsets[j + 1]; ++t) {
                const float wt = fy.taps[t].weight;
                const float* ss = mid_s.data() + size_t(fy.taps[t].index - k0) * tw;
                const float* sc = mid_c.data() + size_t(fy.taps[t].index - k0) * tw;
                for (size_t i = 0; i < tw; ++i) out_s[i] += wt * ss[i];
                for (size_t i = 0; i < tw; ++i) out_c[i] += wt * sc[i];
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
    r.rgba = image.rgba ? image.rgba : std::make_shared<const std::vector<uint8_t>>();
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
