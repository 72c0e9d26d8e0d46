#include "scene/images.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "scene/color_mapper.hpp"
#include "util/errors.hpp"
#include "util/hugepages.hpp"
#include "util/parallel.hpp"

namespace qb {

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

// width x height x 4 when it fits in size_t, else nothing.
bool rgba_size(uint32_t width, uint32_t height, size_t& out) {
    const unsigned __int128 n = static_cast<unsigned __int128>(width) * height * 4;
    if (n > std::numeric_limits<size_t>::max()) return false;
    out = static_cast<size_t>(n);
    return true;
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
                         std::to_string(static_cast<unsigned long long>(width) * height * 4ull) + " bytes");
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
    node.image.rgba = std::make_shared<const std::vector<uint8_t>>(std::move(rgba));
    node.image.width = width;
    node.image.height = height;
    set_image_rect(node, x, y, w, h);
    return node;
}

namespace {

// Rows [r0, r1) of a colormapped image, with the scale's kind fixed so the
// per-value work inlines. `checked` looks every table entry up through the
// bounds check; a full 256-entry table needs none.
template <ScaleFn::Kind K, bool checked>
void map_rows(const ColorMapper& mapper, const double* values, uint32_t width, uint32_t height,
              bool origin_upper, bool flip_x, uint32_t r0, uint32_t r1, uint8_t* px, float* fv) {
    const ScaleFn scale{K, mapper.norm.threshold};
    const uint8_t* lut = mapper.lut.data();
    for (uint32_t r = r0; r < r1; ++r) {
        const uint32_t sr = origin_upper ? r : height - 1 - r;
        const double* src = values + size_t{sr} * width;
        const size_t out_row = size_t{r} * width;
        for (uint32_t c = 0; c < width; ++c) {
            const double v = src[flip_x ? width - 1 - c : c];
            float t;
            uint8_t* out = px + (out_row + c) * 4;
            if (!mapper.normalise_scaled(scale(v), t)) {
                std::memset(out, 0, 4);
                fv[out_row + c] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            fv[out_row + c] = t;
            const uint32_t i = ColorMapper::index(t);
            std::memcpy(out, checked ? mapper.entry(i) : lut + size_t{4} * i, 4);
        }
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

// A buffer of n elements for a field written in full right after; large ones
// get huge pages before their first touch.
template <class T>
std::shared_ptr<std::vector<T>> field_buffer(size_t n) {
    auto v = std::make_shared<std::vector<T>>();
    v->reserve(n);
    advise_huge_pages(v->data(), n * sizeof(T));
    v->resize(n);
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
        throw InternalError("value index " + std::to_string(values.size()) + " is out of range for " +
                            std::to_string(values.size()) + " values (a " + std::to_string(width) + " x " +
                            std::to_string(height) + " field needs " + std::to_string(count) + ")");
    }
    const bool value_path = lut.size() == 1024;
    const ColorMapper mapper(std::move(lut), norm, vmin, vmax);

    const size_t n = static_cast<size_t>(count);
    auto rgba = field_buffer<uint8_t>(n * 4);
    auto field = field_buffer<float>(n);
    uint8_t* px = rgba->data();
    float* fv = field->data();
    if (mapper.lut.size() >= 1024) {
        // Every entry exists: rows map independently, in parallel.
        const size_t grain = std::max<size_t>(1, 65536 / std::max<uint32_t>(width, 1));
        parallel::for_each_range(height, grain, [&](size_t r0, size_t r1) {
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

ImageData with_field(ImageData image, std::shared_ptr<const std::vector<float>> values,
                     std::shared_ptr<const std::array<uint8_t, 1024>> lut) {
    image.field = ImageField{std::move(values), std::move(lut)};
    return image;
}

}  // namespace qb
