#include "raster/render_paint.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster/pixel_ops.hpp"
#include "raster/render_cache.hpp"
#include "raster/stroke.hpp"
#include "scene/paint.hpp"
#include "util/simd.hpp"

namespace qb::raster {

namespace {

uint32_t premultiplied(const std::array<double, 4>& c) {
    const double a = c[3] / 255;
    auto ch = [&](double v) { return uint32_t(std::lround(std::clamp(v * a, 0.0, 255.0))); };
    const uint32_t pa = uint32_t(std::lround(std::clamp(c[3], 0.0, 255.0)));
    return (pa << 24) | (ch(c[0]) << 16) | (ch(c[1]) << 8) | ch(c[2]);
}

bool invert(const Transform& m, Transform& inv) {
    const double det = m.a * m.d - m.b * m.c;
    if (!std::isfinite(det) || det == 0) return false;
    inv = {m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
    return std::isfinite(inv.a) && std::isfinite(inv.b) && std::isfinite(inv.c) && std::isfinite(inv.d) &&
           std::isfinite(inv.e) && std::isfinite(inv.f);
}

// A radial gradient's quadratic (gradient_param) with its constant terms
// taken out: with a < 0 (the start circle inside the end one, the usual
// glow) the larger root is (b - sqrt(disc)) / a, good where its radius is
// not negative.
struct RadialTerms {
    double x0, y0, ldx, ldy, r0, dr, qa, r0dr, r0r0;
};

// Pixels a radial gradient's parameters are worked out for at once.
constexpr int kParamChunk = 256;

// The quick root at the pixels (lx0 + ax * i, ly0 + bx * i), i in
// [first, first + n), as its index in the gradient's table into
// u[i - first]; ok[i - first] says whether it holds there. Every lane does the scalar arithmetic in the same order, so
// both versions agree to the bit.
void radial_params_scalar(const RadialTerms& r, double lx0, double ly0, double ax, double bx, int first, int n,
                          int32_t* u, uint8_t* ok) {
    for (int k = 0; k < n; ++k) {
        const double i = first + k;
        const double px = lx0 + ax * i - r.x0, py = ly0 + bx * i - r.y0;
        const double b = px * r.ldx + py * r.ldy + r.r0dr, c = px * px + py * py - r.r0r0;
        const double disc = b * b - r.qa * c;
        ok[k] = 0;
        if (disc >= 0) {
            const double t = (b - std::sqrt(disc)) / r.qa;
            ok[k] = r.r0 + t * r.dr >= 0;
            u[k] = int32_t(std::clamp(t, 0.0, 1.0) * (kGradientTable - 1) + 0.5);
        }
    }
}

#ifdef QB_SIMD_X86
QB_TARGET_AVX2 void radial_params_avx2(const RadialTerms& r, double lx0, double ly0, double ax, double bx,
                                       int first, int n, int32_t* u, uint8_t* ok) {
    const __m256d vlx = _mm256_set1_pd(lx0), vly = _mm256_set1_pd(ly0), vax = _mm256_set1_pd(ax),
                  vbx = _mm256_set1_pd(bx), vx0 = _mm256_set1_pd(r.x0), vy0 = _mm256_set1_pd(r.y0),
                  vldx = _mm256_set1_pd(r.ldx), vldy = _mm256_set1_pd(r.ldy), vr0dr = _mm256_set1_pd(r.r0dr),
                  vr0r0 = _mm256_set1_pd(r.r0r0), vqa = _mm256_set1_pd(r.qa), vr0 = _mm256_set1_pd(r.r0),
                  vdr = _mm256_set1_pd(r.dr), zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0),
                  last = _mm256_set1_pd(kGradientTable - 1), half = _mm256_set1_pd(0.5);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const double i0 = first + k;
        const __m256d i = _mm256_set_pd(i0 + 3, i0 + 2, i0 + 1, i0);
        const __m256d px = _mm256_sub_pd(_mm256_add_pd(vlx, _mm256_mul_pd(vax, i)), vx0);
        const __m256d py = _mm256_sub_pd(_mm256_add_pd(vly, _mm256_mul_pd(vbx, i)), vy0);
        const __m256d b =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, vldx), _mm256_mul_pd(py, vldy)), vr0dr);
        const __m256d c = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py)), vr0r0);
        const __m256d disc = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(vqa, c));
        const __m256d real = _mm256_cmp_pd(disc, zero, _CMP_GE_OQ);
        const __m256d root = _mm256_sqrt_pd(_mm256_and_pd(disc, real));
        const __m256d t = _mm256_div_pd(_mm256_sub_pd(b, root), vqa);
        const __m256d good =
            _mm256_and_pd(real, _mm256_cmp_pd(_mm256_add_pd(vr0, _mm256_mul_pd(t, vdr)), zero, _CMP_GE_OQ));
        // std::clamp(t, 0, 1) (t is a number here), scaled and truncated.
        const __m256d pos = _mm256_add_pd(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(t, zero), one), last), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + k), _mm256_cvttpd_epi32(pos));
        const int bits = _mm256_movemask_pd(good);
        ok[k] = bits & 1;
        ok[k + 1] = (bits >> 1) & 1;
        ok[k + 2] = (bits >> 2) & 1;
        ok[k + 3] = (bits >> 3) & 1;
    }
    if (k < n) radial_params_scalar(r, lx0, ly0, ax, bx, first + k, n - k, u + k, ok + k);
}
#endif

void radial_params(const RadialTerms& r, double lx0, double ly0, double ax, double bx, int first, int n,
                   int32_t* u, uint8_t* ok) {
#ifdef QB_SIMD_X86
    if (simd::has_avx2()) return radial_params_avx2(r, lx0, ly0, ax, bx, first, n, u, ok);
#endif
    radial_params_scalar(r, lx0, ly0, ax, bx, first, n, u, ok);
}

}  // namespace

std::vector<uint32_t> gradient_table(const Gradient& g) {
    std::vector<uint32_t> table(kGradientTable);
    // Walk the stops once instead of searching them per entry.
    const std::vector<ColorStop>& s = g.stops;
    size_t i = 1;
    for (int e = 0; e < kGradientTable; ++e) {
        const double t = e / double(kGradientTable - 1);
        while (i + 1 < s.size() && s[i].offset <= t) ++i;
        std::array<double, 4> c;
        if (!(t > s.front().offset)) {
            c = gradient_color(g, t);
        } else if (t >= s.back().offset) {
            c = gradient_color(g, t);
        } else {
            const ColorStop &a = s[i - 1], &b = s[i];
            const double f = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 1;
            c = {a.color.r + (b.color.r - a.color.r) * f, a.color.g + (b.color.g - a.color.g) * f,
                 a.color.b + (b.color.b - a.color.b) * f, a.color.a + (b.color.a - a.color.a) * f};
        }
        table[size_t(e)] = premultiplied(c);
    }
    return table;
}

void fill_gradient_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                        const Gradient& g, const Transform& t) {
    Transform inv;
    if (!invert(t, inv)) return;
    std::vector<uint32_t> own;
    const std::vector<uint32_t>* table = nullptr;
    if (target.cache) {
        const auto it = target.cache->gradients.find(&g);
        if (it != target.cache->gradients.end()) table = it->second.get();
    }
    if (!table) {
        own = gradient_table(g);
        table = &own;
    }
    const uint32_t* lut = table->data();
    // Along a row the parameter of a linear gradient steps by a constant.
    const double ldx = g.x1 - g.x0, ldy = g.y1 - g.y0, len2 = ldx * ldx + ldy * ldy;
    // A radial gradient's quadratic (gradient_param), its constant terms
    // taken out of the pixel loop. With a < 0 (the start circle inside the
    // end one, the usual glow) the larger root is (b - sqrt(disc)) / a; where
    // its radius would be negative, and for every other shape, the pixel
    // goes through gradient_param.
    const double dr = g.r1 - g.r0, qa = ldx * ldx + ldy * ldy - dr * dr;
    const bool quick_radial = g.radial && qa < -1e-9 * (len2 + dr * dr);
    const RadialTerms rt{g.x0, g.y0, ldx, ldy, g.r0, dr, qa, g.r0 * dr, g.r0 * g.r0};
    paint_strips(target, path, dx, dy, [&](const PixelBox& strip, const DevicePath& p, double ux, double uy) {
        target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
        add_path_edges(target.coverage, p, ux, uy, strip);
        const ClipMask::Rows* mask = target.clip_mask ? &target.clip_mask->rows() : nullptr;
        const DrawSurface& s = target.surface;
        int32_t params[kParamChunk];
        uint8_t quick[kParamChunk];
        target.coverage.sweep(even_odd, [&](int y, int x, const uint8_t* cov, int n) {
            uint32_t* row = s.row(y) + x;
            const uint8_t* m = mask ? mask->row(y) + x : nullptr;
            const double py = y + 0.5;
            // The node's point at the row's first pixel centre and its step.
            const double px0 = x + 0.5;
            const double lx0 = inv.a * px0 + inv.c * py + inv.e, ly0 = inv.b * px0 + inv.d * py + inv.f;
            const double u0 = g.radial ? 0 : ((lx0 - g.x0) * ldx + (ly0 - g.y0) * ldy) / len2;
            const double du = g.radial ? 0 : (inv.a * ldx + inv.b * ldy) / len2;
            for (int c0 = 0; c0 < n; c0 += kParamChunk) {
                const int c1 = std::min(n, c0 + kParamChunk);
                // A radial gradient's parameters for the whole chunk first,
                // in a loop without branches (vectorised where it can be);
                // the pixels the quick root does not settle go through
                // gradient_param below.
                if (quick_radial) radial_params(rt, lx0, ly0, inv.a, inv.b, c0, c1 - c0, params, quick);
                for (int i = c0; i < c1; ++i) {
                    const uint32_t a = m ? mul255(cov[i], m[i]) : cov[i];
                    if (!a) continue;
                    size_t index;
                    if (quick_radial && quick[i - c0]) {
                        index = size_t(params[i - c0]);
                    } else {
                        const double u = g.radial ? gradient_param(g, lx0 + inv.a * i, ly0 + inv.b * i) : u0 + du * i;
                        if (std::isnan(u)) continue;  // outside a radial gradient's cone
                        index = size_t(std::clamp(u, 0.0, 1.0) * (kGradientTable - 1) + 0.5);
                    }
                    const uint32_t src = lut[index];
                    row[i] = a == 255 && (src >> 24) == 255 ? src : blend(row[i], src, a);
                }
            }
        });
    });
}

void hatch_path(RenderTarget& target, const DevicePath& path, double dx, double dy, bool even_odd,
                const Hatch& h) {
    if (h.color.a == 0 || !(target.scale > 0)) return;
    const double sc = target.scale;
    const uint32_t pa = h.color.a;
    const uint32_t solid = (pa << 24) | (mul255(h.color.r, pa) << 16) | (mul255(h.color.g, pa) << 8) |
                           mul255(h.color.b, pa);
    // The page's points to this tile's pixels: hatches are anchored to the
    // page, whatever groups the path is in.
    const Transform page{sc, 0, 0, sc, -double(target.origin_x), -double(target.origin_y)};
    RasterStroke pen;
    pen.width = h.width;
    pen.cap = LineCap::Butt;
    pen.join = LineJoin::Miter;
    const Transform lin{sc, 0, 0, sc, 0, 0};
    std::vector<uint8_t> inside;
    DevicePath shape;
    paint_strips(target, path, dx, dy, [&](const PixelBox& strip, const DevicePath& p, double ux, double uy) {
        const int w = strip.x1 - strip.x0, hgt = strip.y1 - strip.y0;
        // The path's own coverage first, kept for the hatch's passes.
        inside.assign(size_t(w) * size_t(hgt), 0);
        bool any = false;
        target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
        add_path_edges(target.coverage, p, ux, uy, strip);
        target.coverage.sweep(even_odd, [&](int y, int x, const uint8_t* cov, int n) {
            std::copy(cov, cov + n, inside.data() + size_t(y - strip.y0) * size_t(w) + size_t(x - strip.x0));
            any = true;
        });
        if (!any) return;
        const double margin = kHatchCell / 2 + h.width;
        const HatchShapes shapes =
            hatch_shapes(h, (strip.x0 + target.origin_x) / sc - margin, (strip.y0 + target.origin_y) / sc - margin,
                         (strip.x1 + target.origin_x) / sc + margin, (strip.y1 + target.origin_y) / sc + margin);
        const ClipMask::Rows* mask = target.clip_mask ? &target.clip_mask->rows() : nullptr;
        const DrawSurface& s = target.surface;
        auto composite = [&](bool stroked, const Path& geometry) {
            if (geometry.empty() || !build_device_path(geometry, page, shape)) return;
            target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
            if (stroked)
                stroke_polygons(shape, 0, 0, pen, h.width, false, 0, lin,
                                DeviceBox{double(strip.x0), double(strip.y0), double(strip.x1), double(strip.y1)},
                                target.coverage);
            else
                add_path_edges(target.coverage, shape, 0, 0, strip);
            target.coverage.sweep(false, [&](int y, int x, const uint8_t* cov, int n) {
                uint32_t* row = s.row(y) + x;
                const uint8_t* in = inside.data() + size_t(y - strip.y0) * size_t(w) + size_t(x - strip.x0);
                const uint8_t* m = mask ? mask->row(y) + x : nullptr;
                for (int i = 0; i < n; ++i) {
                    uint32_t a = mul255(cov[i], in[i]);
                    if (m) a = mul255(a, m[i]);
                    if (a) row[i] = blend(row[i], solid, a);
                }
            });
        };
        composite(true, shapes.strokes);
        composite(false, shapes.fills);
    });
}

void draw_gouraud_node(RenderTarget& target, const GouraudNode& node, const Transform& t) {
    const DrawSurface& s = target.surface;
    if (!s.data || node.points.size() < 3) return;
    const DeviceBox& vis = target.visible;
    auto lo = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); };
    auto hi = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9, 1e9))); };
    const PixelBox box =
        PixelBox{lo(vis.x0), lo(vis.y0), hi(vis.x1), hi(vis.y1)}.intersect(target.clip_box).intersect(s.box());
    if (box.empty()) return;
    const ClipMask::Rows* mask = target.clip_mask ? &target.clip_mask->rows() : nullptr;
    auto shade = [&](int x, int y, const double (&c)[4]) {
        const uint32_t cover = mask ? mask->row(y)[x] : 255;
        if (!cover) return;
        // Rounded to bytes as premultiplied() does, without its calls: this
        // runs once per pixel of every mesh.
        const double a = std::clamp(c[3], 0.0, 255.0);
        const double k = a / 255;
        auto ch = [&](double v) { return uint32_t(std::clamp(v, 0.0, 255.0) * k + 0.5); };
        const uint32_t word = (uint32_t(a + 0.5) << 24) | (ch(c[0]) << 16) | (ch(c[1]) << 8) | ch(c[2]);
        uint32_t& px = s.row(y)[x];
        px = cover == 255 && (word >> 24) == 255 ? word : blend(px, word, cover);
    };
    const MeshStrips* strips = nullptr;
    if (target.cache) {
        const auto it = target.cache->meshes.find(&node);
        if (it != target.cache->meshes.end()) strips = it->second.get();
    }
    if (!strips || strips->strips.empty()) {
        scan_gouraud(node, t, box.x0, box.y0, box.x1, box.y1, shade);
        return;
    }
    // A band visits the strips its rows meet; each strip's triangles are
    // clipped to the strip's own rows, so none is drawn twice.
    const int last = int(strips->strips.size()) - 1;
    const int r0 = box.y0 + target.origin_y, r1 = box.y1 + target.origin_y;  // raster rows
    for (int sidx = std::max(0, r0 / kMeshStripRows); sidx <= std::min(last, (r1 - 1) / kMeshStripRows); ++sidx) {
        const int y0 = std::max(box.y0, sidx * kMeshStripRows - target.origin_y);
        const int y1 = std::min(box.y1, (sidx + 1) * kMeshStripRows - target.origin_y);
        if (y0 >= y1) continue;
        scan_gouraud(node, t, box.x0, y0, box.x1, y1, shade, strips->strips[size_t(sidx)]);
    }
}

}  // namespace qb::raster
