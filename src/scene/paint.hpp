// Paints beyond one colour: gradients, hatches and shaded triangles, built
// from the Python-level options, and the hatch's geometry, which every back
// end draws alike (the raster over the shape's area, SVG and PDF as one tile
// of a repeating pattern).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "scene/scene.hpp"

namespace qb {

// A gradient from its Python form: kind "linear" with (x0, y0, x1, y1) or
// "radial" with (x0, y0, r0, x1, y1, r1), and (offset, colour) stops.
// ValueError for an unknown kind, the wrong count of numbers, non-finite
// numbers, negative radii, fewer than two stops or a non-finite offset.
// Offsets are clamped to [0, 1] and made non-decreasing (a stop before the
// one ahead of it moves up to it). A degenerate gradient (a linear one of no
// length, a radial one whose end circle has no radius) paints its last
// stop's colour: then `gradient` is null and `solid` holds that colour.
struct GradientFill {
    std::shared_ptr<const Gradient> gradient;
    Color solid;
};
GradientFill make_gradient(std::string_view kind, const std::vector<double>& coords,
                           const std::vector<std::tuple<double, Color>>& stops);

// A hatch from its pattern string; ValueError for a character outside
// kHatchChars or a width that is not finite or is negative. Null for an
// empty pattern.
std::shared_ptr<const Hatch> make_hatch(std::string_view pattern, Color color, double width);

// The side of the hatch's repeating cell, in points: a character written
// once draws one line (or one row of circles, dots or stars) per cell.
inline constexpr double kHatchCell = 12.0;

// The hatch's shapes over the page-space box [x0, x1] x [y0, y1] (points,
// y down): `strokes` (lines and circles, stroked `width` wide with butt caps)
// and `fills` (dots and stars, filled nonzero). Lines run across the whole
// box and never overlap each other's copies; circles, dots and stars are
// those whose centre lies in [x0, x1) x [y0, y1). A box of one cell at the
// origin is the tile that SVG and PDF repeat.
struct HatchShapes {
    Path strokes;
    Path fills;
};
HatchShapes hatch_shapes(const Hatch& h, double x0, double y0, double x1, double y1);

// The interpolated colour at `t` (padded to [0, 1]) of a gradient's stops,
// straight alpha, each channel a double in [0, 255].
std::array<double, 4> gradient_color(const Gradient& g, double t);

// The gradient's parameter at the point (x, y) of its own space, before
// padding; NaN where a radial gradient paints nothing (outside its cone).
double gradient_param(const Gradient& g, double x, double y);

// A triangle mesh from N points and N colours (rows in order); ValueError
// when the counts differ, N is not a multiple of 3, or a coordinate is not
// finite.
GouraudNode make_gouraud(std::vector<Point>&& points, std::vector<Color>&& colors);

// Calls f(x, y, rgba) for every pixel of [x0, x1) x [y0, y1) whose centre
// (x + 1/2, y + 1/2) lies in a triangle of the mesh under `t` (the pixel
// grid's space), with the colour interpolated there (straight alpha, each
// channel a double in [0, 255]). A pixel belongs to the triangle whose
// inside holds its centre, ties going by the top-left rule, so triangles
// sharing an edge cover each of its pixels once; later triangles come after
// earlier ones. Every output rasterises meshes through this one rule.
// `pick(k)`, when given, says whether triangle k (its first row 3k) is
// drawn here at all, and `order` lists the triangles to consider (all of
// them, in order, when empty).
template <class F>
void scan_gouraud(const GouraudNode& node, const Transform& t, int x0, int y0, int x1, int y1, F&& f,
                  std::span<const uint32_t> order = {}) {
    const size_t count = order.empty() ? node.points.size() / 3 : order.size();
    for (size_t n = 0; n < count; ++n) {
        const size_t k = 3 * (order.empty() ? n : size_t(order[n]));
        double vx[3], vy[3];
        for (int i = 0; i < 3; ++i) {
            const Point& q = node.points[k + size_t(i)];
            vy[i] = t.b * q.x + t.d * q.y + t.f;
        }
        if (std::max({vy[0], vy[1], vy[2]}) < y0 || std::min({vy[0], vy[1], vy[2]}) > y1) continue;
        for (int i = 0; i < 3; ++i) {
            const Point& q = node.points[k + size_t(i)];
            vx[i] = t.a * q.x + t.c * q.y + t.e;
        }
        const double lx = std::min({vx[0], vx[1], vx[2]}), hx = std::max({vx[0], vx[1], vx[2]});
        const double ly = std::min({vy[0], vy[1], vy[2]}), hy = std::max({vy[0], vy[1], vy[2]});
        if (!(hx >= x0 && lx <= x1 && hy >= y0 && ly <= y1)) continue;  // NaN too
        // The pixels whose centres lie in the triangle's box, x + 1/2 in
        // [lx, hx], grown by a sixteenth of a pixel: the edge tests round,
        // and a centre on a shared edge, a hair outside one triangle's box,
        // may still be that triangle's by the tie rule (and no other's).
        // Most triangles of a fine mesh hold one or two centres. Floors
        // taken on integers, which cost a library call each otherwise.
        auto floor_int = [](double v) {
            const int i = int(v);
            return i - int(v < i);
        };
        auto ceil_int = [](double v) {
            const int i = int(v);
            return i + int(v > i);
        };
        constexpr double kMargin = 0.5 + 1.0 / 16;
        const int bx0 = std::max(x0, ceil_int(std::max(lx, -1e9) - kMargin));
        const int by0 = std::max(y0, ceil_int(std::max(ly, -1e9) - kMargin));
        const int bx1 = std::min(x1, floor_int(std::min(hx, 1e9) - 0.5 + 1.0 / 16) + 1);
        const int by1 = std::min(y1, floor_int(std::min(hy, 1e9) - 0.5 + 1.0 / 16) + 1);
        if (bx0 >= bx1 || by0 >= by1) continue;
        const double area = (vx[1] - vx[0]) * (vy[2] - vy[0]) - (vy[1] - vy[0]) * (vx[2] - vx[0]);
        if (!(std::fabs(area) > 0) || !std::isfinite(area)) continue;
        const double sign = area > 0 ? 1 : -1;
        double ex[3], ey[3], ec[3];
        bool tl[3];
        for (int i = 0; i < 3; ++i) {
            const int a = (i + 1) % 3, b = (i + 2) % 3;  // the edge opposite corner i
            ex[i] = sign * (vy[a] - vy[b]);
            ey[i] = sign * (vx[b] - vx[a]);
            ec[i] = -(ex[i] * vx[b] + ey[i] * vy[b]);
            tl[i] = ex[i] > 0 || (ex[i] == 0 && ey[i] > 0);
        }
        const double inv_area = 1 / std::fabs(area);
        const Color* c = node.colors.data() + k;
        // The colour is linear in the pixel: its value at the box's corner
        // and its steps along x and y, from the weights' own steps.
        // Worked out at the first pixel inside: a fine mesh has triangles
        // that hold no pixel centre at all.
        double at[4] = {}, dx[4] = {}, dy[4] = {};
        bool ready = false;
        auto prepare = [&] {
            const double cw[3][4] = {{double(c[0].r), double(c[0].g), double(c[0].b), double(c[0].a)},
                                     {double(c[1].r), double(c[1].g), double(c[1].b), double(c[1].a)},
                                     {double(c[2].r), double(c[2].g), double(c[2].b), double(c[2].a)}};
            for (int ch = 0; ch < 4; ++ch) {
                at[ch] = dx[ch] = dy[ch] = 0;
                for (int i = 0; i < 3; ++i) {
                    at[ch] += cw[i][ch] * ec[i] * inv_area;
                    dx[ch] += cw[i][ch] * ex[i] * inv_area;
                    dy[ch] += cw[i][ch] * ey[i] * inv_area;
                }
            }
            ready = true;
        };
        for (int y = by0; y < by1; ++y) {
            const double py = y + 0.5;
            const double r0 = ey[0] * py + ec[0], r1 = ey[1] * py + ec[1], r2 = ey[2] * py + ec[2];
            for (int x = bx0; x < bx1; ++x) {
                const double px = x + 0.5;
                const double w0 = r0 + ex[0] * px, w1 = r1 + ex[1] * px, w2 = r2 + ex[2] * px;
                if (!(w0 > 0 || (w0 == 0 && tl[0])) || !(w1 > 0 || (w1 == 0 && tl[1])) ||
                    !(w2 > 0 || (w2 == 0 && tl[2])))
                    continue;
                if (!ready) prepare();
                const double rgba[4] = {at[0] + dx[0] * px + dy[0] * py, at[1] + dx[1] * px + dy[1] * py,
                                        at[2] + dx[2] * px + dy[2] * py, at[3] + dx[3] * px + dy[3] * py};
                f(x, y, rgba);
            }
        }
    }
}

}  // namespace qb
