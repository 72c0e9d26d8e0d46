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

// Rows of the destination are independent: each pass runs them in parallel
// with the same arithmetic in the same order as a serial loop.
constexpr size_t kRowGrain = 8;

// One pass along x: dst (rows x m x C) from src (rows x n x C) through `f`.
// `load(row, col, out)` fetches the C channels of one source pixel.
template <int C, class Load>
void pass_x(const AxisTaps& f, size_t rows, uint32_t m, float* dst, Load load) {
    parallel::for_each_range(rows, kRowGrain, [&](size_t r0, size_t r1) {
        for (size_t y = r0; y < r1; ++y) {
            float* out = dst + y * m * C;
            for (uint32_t j = 0; j < m; ++j) {
                float acc[C] = {};
                for (uint32_t t = f.offsets[j]; t < f.offsets[j + 1]; ++t) {
                    float v[C];
                    load(y, f.taps[t].index, v);
                    const float w = f.taps[t].weight;
                    for (int c = 0; c < C; ++c) acc[c] += w * v[c];
                }
                for (int c = 0; c < C; ++c) out[size_t{j} * C + c] = acc[c];
            }
        }
    });
}

// One pass along y: dst (m rows x cols x C) from src (n rows x cols x C).
template <int C, class Load>
void pass_y(const AxisTaps& f, uint32_t m, size_t cols, float* dst, Load load) {
    parallel::for_each_range(m, kRowGrain, [&](size_t r0, size_t r1) {
        for (size_t j = r0; j < r1; ++j) {
            float* out = dst + j * cols * C;
            std::fill(out, out + cols * C, 0.0f);
            // Tap by tap over the whole row: each output still sums its taps in
            // increasing order, while the source is read row after row.
            for (uint32_t t = f.offsets[j]; t < f.offsets[j + 1]; ++t) {
                const float w = f.taps[t].weight;
                const uint32_t k = f.taps[t].index;
                for (size_t x = 0; x < cols; ++x) {
                    float v[C];
                    load(k, x, v);
                    for (int c = 0; c < C; ++c) out[x * C + c] += w * v[c];
                }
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
    auto load_src = [&](size_t y, size_t x, float* v) {
        const uint8_t* p = src + (y * w + x) * 4;
        const float a = p[3] * 0.003921569f;
        v[0] = a * p[0];
        v[1] = a * p[1];
        v[2] = a * p[2];
        v[3] = p[3];
    };
    std::vector<float> out(size_t{tw} * th * 4);
    if (double(th) * double(w) < double(h) * double(tw)) {
        std::vector<float> mid(size_t{th} * w * 4);
        pass_y<4>(fy, th, w, mid.data(), load_src);
        pass_x<4>(fx, th, tw, out.data(), [&](size_t y, size_t x, float* v) {
            std::copy_n(mid.data() + (y * w + x) * 4, 4, v);
        });
    } else {
        std::vector<float> mid(h * tw * 4);
        pass_x<4>(fx, h, tw, mid.data(), load_src);
        pass_y<4>(fy, th, tw, out.data(), [&](size_t y, size_t x, float* v) {
            std::copy_n(mid.data() + (y * tw + x) * 4, 4, v);
        });
    }
    auto rgba = std::make_shared<std::vector<uint8_t>>(out.size());
    uint8_t* d = rgba->data();
    parallel::for_each_range(size_t{th}, kRowGrain, [&](size_t r0, size_t r1) {
        for (size_t i = r0 * tw; i < r1 * tw; ++i) {
            const float* p = out.data() + i * 4;
            if (p[3] <= 0) {
                std::fill_n(d + i * 4, 4, uint8_t{0});
                continue;
            }
            const float k = 255.0f / p[3];
            d[i * 4 + 0] = to_byte(p[0] * k + 0.5f);
            d[i * 4 + 1] = to_byte(p[1] * k + 0.5f);
            d[i * 4 + 2] = to_byte(p[2] * k + 0.5f);
            d[i * 4 + 3] = to_byte(p[3] + 0.5f);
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
    // (S, C): the weighted sum of finite values and the weight they cover.
    std::vector<float> mid(h * tw * 2);
    pass_x<2>(fx, h, tw, mid.data(), [&](size_t y, size_t x, float* v) {
        const float s = vals[y * w + x];
        const bool finite = std::isfinite(s);
        v[0] = finite ? s : 0.0f;
        v[1] = finite ? 1.0f : 0.0f;
    });
    std::vector<float> out(size_t{tw} * th * 2);
    pass_y<2>(fy, th, tw, out.data(), [&](size_t y, size_t x, float* v) {
        v[0] = mid[(y * tw + x) * 2];
        v[1] = mid[(y * tw + x) * 2 + 1];
    });
    const size_t n = size_t{tw} * th;
    auto rgba = std::make_shared<std::vector<uint8_t>>(n * 4);
    auto values = std::make_shared<std::vector<float>>(n);
    uint8_t* d = rgba->data();
    float* nv = values->data();
    parallel::for_each_range(size_t{th}, kRowGrain, [&](size_t r0, size_t r1) {
        for (size_t i = r0 * tw; i < r1 * tw; ++i) {
            const float s = out[i * 2], c = out[i * 2 + 1];
            if (!(c > 0)) {
                std::fill_n(d + i * 4, 4, uint8_t{0});
                nv[i] = std::nanf("");
                continue;
            }
            const float t = std::clamp(s / c, 0.0f, 1.0f);
            const int index = std::min(255, static_cast<int>(std::round(t * 255.0f)));
            d[i * 4 + 0] = lut[index * 4 + 0];
            d[i * 4 + 1] = lut[index * 4 + 1];
            d[i * 4 + 2] = lut[index * 4 + 2];
            d[i * 4 + 3] = to_byte(lut[index * 4 + 3] * c + 0.5f);
            nv[i] = t;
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

}  // namespace qb
