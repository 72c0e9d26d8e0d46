#include "scene/resample.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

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

// The two passes of a separable filter over C channels. `load(y, x, v)`
// fetches a source pixel; `emit(j, row)` takes destination row j (tw x C).
// Vertical first when that keeps the intermediate grid smaller.
template <int C, class Load, class Emit>
void separable(const AxisTaps& fx, const AxisTaps& fy, size_t w, size_t h, uint32_t tw, uint32_t th,
               bool vertical_first, Load load, Emit emit) {
    parallel::for_each_range(th, kRowGrain, [&](size_t j0, size_t j1) {
        std::vector<float> out(size_t{tw} * C);
        // Source rows this block reads, for the horizontal-first pass.
        uint32_t k0 = 0, k1 = 0;
        bool by_columns = vertical_first;
        if (!by_columns) {
            k0 = k1 = fy.taps[fy.offsets[j0]].index;
            for (uint32_t t = fy.offsets[j0]; t < fy.offsets[j1]; ++t) {
                k0 = std::min(k0, fy.taps[t].index);
                k1 = std::max(k1, fy.taps[t].index);
            }
            // Filtering every source row to the full target width first needs
            // rows x target width floats: for a tall source squeezed into a
            // very wide, short target that ran to hundreds of gigabytes. Such
            // blocks take the vertical pass first, which needs one source row.
            by_columns = double(k1 - k0 + 1) * double(tw) * C > kMaxIntermediateFloats;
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

ImageData resample_field(const ImageData& im, uint32_t tw, uint32_t th) {
    const AxisTaps fx = box_filter(im.width, tw);
    const AxisTaps fy = box_filter(im.height, th);
    const float* vals = im.field->values->data();
    const std::array<uint8_t, 1024>& lut = *im.field->lut;
    const size_t w = im.width, h = im.height;
    const size_t n = size_t{tw} * th;
    auto rgba = std::make_shared<std::vector<uint8_t>>(n * 4);
    auto values = std::make_shared<std::vector<float>>(n);
    uint8_t* d = rgba->data();
    float* nv = values->data();
    // (S, C): the weighted sum of finite values and the weight they cover;
    // always horizontal first.
    separable<2>(
        fx, fy, w, h, tw, th, false,
        [&](size_t y, size_t x, float* v) {
            const float s = vals[y * w + x];
            const bool finite = std::isfinite(s);
            v[0] = finite ? s : 0.0f;
            v[1] = finite ? 1.0f : 0.0f;
        },
        [&](size_t j, const float* row) {
            for (size_t i = 0; i < tw; ++i) {
                const size_t o = j * tw + i;
                const float s = row[i * 2], c = row[i * 2 + 1];
                if (!(c > 0)) {
                    std::fill_n(d + o * 4, 4, uint8_t{0});
                    nv[o] = std::nanf("");
                    continue;
                }
                const float t = std::clamp(s / c, 0.0f, 1.0f);
                const int index = std::min(255, static_cast<int>(std::round(t * 255.0f)));
                d[o * 4 + 0] = lut[index * 4 + 0];
                d[o * 4 + 1] = lut[index * 4 + 1];
                d[o * 4 + 2] = lut[index * 4 + 2];
                d[o * 4 + 3] = to_byte(lut[index * 4 + 3] * c + 0.5f);
                nv[o] = t;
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
