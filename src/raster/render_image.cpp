#include "raster/render_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "raster/pixel_ops.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"
#include "color/color_mapper.hpp"
#include "scene/images.hpp"
#include "scene/resample.hpp"

namespace qb::raster {

namespace {

// cairo image surfaces are at most this many pixels on a side.
constexpr double kMaxSurfaceSide = 32767;
// Beyond these stretches pixman's 16.16 fixed-point sampling matrix cannot
// hold the mapping; such an image is thinner than a ten-thousandth of a pixel
// or blown up past any tile, and is not drawn.
constexpr double kMinStretch = 1e-4;
constexpr double kMaxStretch = 1e6;
constexpr double kReach = 2097152.0;

double choose(double device, double source) {
    if (device <= source) return device;
    if (device / source > 8) return source;  // nearest-neighbour drawing enlarges the rest
    return device;
}

// Nearest-neighbour drawing of an axis-aligned image straight into the draw
// surface: each device pixel takes the image pixel under its centre. Done
// here rather than by cairo, whose 16.16 fixed-point sampling cannot hold
// the scale of an image zoomed far in.
void blit_nearest(RenderTarget& target, const Pixmap& pm, const Transform& m) {
    const DeviceBox v = target.visible;
    auto lo = [](double x) { return static_cast<int>(std::floor(std::clamp(x, -1e9, 1e9))); };
    auto hi = [](double x) { return static_cast<int>(std::ceil(std::clamp(x, -1e9, 1e9))); };
    const double ex0 = m.e, ex1 = m.e + m.a * pm.width, ey0 = m.f, ey1 = m.f + m.d * pm.height;
    const PixelBox box = PixelBox{lo(std::min(ex0, ex1)), lo(std::min(ey0, ey1)), hi(std::max(ex0, ex1)),
                                  hi(std::max(ey0, ey1))}
                             .intersect(PixelBox{lo(v.x0), lo(v.y0), hi(v.x1), hi(v.y1)})
                             .intersect(target.clip_box)
                             .intersect(target.surface.box());
    if (box.empty()) return;
    // The image column under each device column, -1 where there is none.
    std::vector<int32_t> cols(size_t(box.x1 - box.x0));
    for (int x = box.x0; x < box.x1; ++x) {
        const double u = std::floor((x + 0.5 - m.e) / m.a);
        cols[size_t(x - box.x0)] = u >= 0 && u < pm.width ? static_cast<int32_t>(u) : -1;
    }
    const ClipMask::Rows* mask = target.clip_mask ? &target.clip_mask->rows() : nullptr;
    const size_t rows = size_t(box.y1 - box.y0);
    parallel::for_each_range(rows, std::max<size_t>(8, 32768 / cols.size()), [&](size_t r0, size_t r1) {
        for (int y = box.y0 + int(r0); y < box.y0 + int(r1); ++y) {
            const double vrow = std::floor((y + 0.5 - m.f) / m.d);
            if (!(vrow >= 0 && vrow < pm.height)) continue;
            const uint32_t* src = pm.argb.data() + size_t(vrow) * pm.width;
            uint32_t* dst = target.surface.row(y);
            const uint8_t* mrow = mask ? mask->row(y) : nullptr;
            for (int x = box.x0; x < box.x1; ++x) {
                const int32_t c = cols[size_t(x - box.x0)];
                if (c < 0) continue;
                const uint32_t p = src[c];
                const uint32_t a = mrow ? mrow[x] : 255;
                if (a == 0 || (p >> 24) == 0) continue;
                dst[x] = (a == 255 && (p >> 24) == 255) ? p : blend(dst[x], p, a);
            }
        }
    });
}

// Straight-alpha RGBA bytes to premultiplied native-endian ARGB words,
// (c x a + 127) / 255 per colour channel; a loop the compiler vectorises,
// run through simd::run.
[[gnu::always_inline]] inline void premultiply_pixels(const uint8_t* src, uint32_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i, src += 4) {
        const uint32_t a = src[3];
        const uint32_t r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255, b = (src[2] * a + 127) / 255;
        dst[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
}

}  // namespace

std::pair<uint32_t, uint32_t> image_target_size(uint32_t sw, uint32_t sh, double dw, double dh) {
    if (sw == 0 || sh == 0) return {sw, sh};
    double tw = choose(dw, sw), th = choose(dh, sh);
    if (!std::isfinite(tw) || !(tw > 0) || !std::isfinite(th) || !(th > 0)) return {sw, sh};
    return budget_pixel_size(tw, th);
}

std::pair<uint32_t, uint32_t> image_target_size(const ImageNode& node, const Transform& t) {
    const double w = node.x1 - node.x0, h = node.y1 - node.y0;
    return image_target_size(node.image.width, node.image.height, std::hypot(t.a * w, t.b * w),
                             std::hypot(t.c * h, t.d * h));
}

std::shared_ptr<const Pixmap> image_pixmap(const ImageNode& node, uint32_t tw, uint32_t th) {
    ImageData resampled;
    const ImageData* im = &node.image;
    if (tw != im->width || th != im->height) {
        resampled = resampled_to(node.image, tw, th);
        im = &resampled;
    }
    const uint64_t n = uint64_t{im->width} * im->height;
    if (n == 0) return nullptr;
    const auto premultiplied = [](const uint8_t* s) {
        const uint32_t a = s[3];
        const uint32_t r = (s[0] * a + 127) / 255, g = (s[1] * a + 127) / 255, b = (s[2] * a + 127) / 255;
        return (a << 24) | (r << 16) | (g << 8) | b;
    };
    if (!im->rgba && im->field && im->field->values && im->field->lut && im->field->values->size() == n) {
        // A colormapped image drawn at its own size that keeps only its
        // field: each pixel is its value's table entry (image_rgba), here
        // premultiplied once per entry rather than once per pixel.
        std::array<uint32_t, 256> entry;
        for (size_t e = 0; e < 256; ++e) entry[e] = premultiplied(im->field->lut->data() + 4 * e);
        auto pm = std::make_shared<Pixmap>();
        pm->width = im->width;
        pm->height = im->height;
        pm->argb = ImageBuffer<uint32_t>(n);  // every pixel written below
        const float* t = im->field->values->data();
        uint32_t* dst = pm->argb.data();
        parallel::for_each_range(n, 65536, [&](size_t i0, size_t i1) {
            for (size_t i = i0; i < i1; ++i) dst[i] = std::isnan(t[i]) ? 0 : entry[color::ColorMapper::index(t[i])];
        });
        return pm;
    }
    const auto rgba = image_rgba(*im);
    if (!rgba || rgba->size() != n * 4) return nullptr;
    auto pm = std::make_shared<Pixmap>();
    pm->width = im->width;
    pm->height = im->height;
    pm->argb = ImageBuffer<uint32_t>(n);  // every pixel written below
    const uint8_t* src = rgba->data();
    uint32_t* dst = pm->argb.data();
    parallel::for_each_range(n, 65536, [&](size_t i0, size_t i1) {
        simd::run<premultiply_pixels>(src + i0 * 4, dst + i0, i1 - i0);
    });
    return pm;
}

void draw_image_node(RenderTarget& target, const ImageNode& node, const Transform& t) {
    const double w = node.x1 - node.x0, h = node.y1 - node.y0;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(node.x0) ||
        !std::isfinite(node.y0))
        return;
    if (node.image.width == 0 || node.image.height == 0) return;

    // Cull on the destination rectangle's device box.
    DeviceBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k < 4; ++k) {
        const double x = k & 1 ? node.x1 : node.x0, y = k & 2 ? node.y1 : node.y0;
        const double dx = t.a * x + t.c * y + t.e, dy = t.b * x + t.d * y + t.f;
        if (!std::isfinite(dx) || !std::isfinite(dy)) return;
        box.x0 = std::min(box.x0, dx);
        box.y0 = std::min(box.y0, dy);
        box.x1 = std::max(box.x1, dx);
        box.y1 = std::max(box.y1, dy);
    }
    if (!box.touches(target.visible)) return;

    const auto [tw, th] = image_target_size(node, t);
    std::shared_ptr<const Pixmap> own;
    const Pixmap* pm = target.cache ? target.cache->find_image(node.image, tw, th) : nullptr;
    if (!pm) {
        own = image_pixmap(node, tw, th);
        pm = own.get();
    }
    if (!pm || pm->width > kMaxSurfaceSide * 65536) return;  // keeps the row stride within an int

    // Device mapping of the pixmap: t, then the rectangle's corner, then one
    // pixmap pixel to its share of the rectangle.
    const Transform m = t.then_local(Transform{w / pm->width, 0, 0, h / pm->height, node.x0, node.y0});
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0) return;

    if (m.b == 0 && m.c == 0 && target.surface.data) {
        blit_nearest(target, *pm, m);
        return;
    }

    // The part of the pixmap that can show: for an axis-aligned mapping, the
    // columns and rows over the visible box (one spare pixel each side); the
    // surface then stays within cairo's size limit and the sampling matrix
    // stays small however far the image reaches past the tile.
    uint32_t i0 = 0, j0 = 0, i1 = pm->width, j1 = pm->height;
    if (m.b == 0 && m.c == 0) {
        if (std::fabs(m.a) < kMinStretch || std::fabs(m.d) < kMinStretch) return;
        const DeviceBox v = target.visible;
        auto span = [](double lo, double hi, double origin, double scale, uint32_t n, uint32_t& a, uint32_t& b) {
            double u0 = (lo - origin) / scale, u1 = (hi - origin) / scale;
            if (u0 > u1) std::swap(u0, u1);
            u0 = std::clamp(std::floor(u0) - 1, 0.0, double(n));
            u1 = std::clamp(std::ceil(u1) + 1, 0.0, double(n));
            a = static_cast<uint32_t>(u0);
            b = static_cast<uint32_t>(u1);
        };
        span(v.x0, v.x1, m.e, m.a, pm->width, i0, i1);
        span(v.y0, v.y1, m.f, m.d, pm->height, j0, j1);
        if (i0 >= i1 || j0 >= j1) return;
        if (i1 - i0 > kMaxSurfaceSide || j1 - j0 > kMaxSurfaceSide) return;
    } else {
        const double s1 = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
        const double big = std::sqrt((s1 + std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det))) / 2);
        const double small = std::fabs(det) / big;
        if (!(small >= kMinStretch) || !(big <= kMaxStretch)) return;
        if (pm->width > kMaxSurfaceSide || pm->height > kMaxSurfaceSide) return;
        if (box.x0 < -kReach || box.y0 < -kReach || box.x1 > target.width + kReach ||
            box.y1 > target.height + kReach)
            return;
    }

    // A surface of its own over the shared pixels for this one draw: bands
    // draw the same cached pixmap at once, and cairo does not share a surface
    // between threads safely.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pm->argb.data()) + (size_t{j0} * pm->width + i0) * 4;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(const_cast<uint8_t*>(base), CAIRO_FORMAT_ARGB32, int(i1 - i0),
                                            int(j1 - j0), int(pm->width * 4));
    if (const cairo_status_t status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        // Out of memory fails the render rather than leave the image out.
        if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
        return;
    }
    cairo_t* cr = target.cr;
    const cairo_matrix_t cm{m.a, m.b, m.c, m.d, m.a * i0 + m.c * j0 + m.e, m.b * i0 + m.d * j0 + m.f};
    cairo_save(cr);
    cairo_set_matrix(cr, &cm);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

}  // namespace qb::raster
