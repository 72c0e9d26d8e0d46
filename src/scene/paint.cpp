/*
 * Builds the paint values (gradients, hatches and Gouraud meshes) from caller options, throwing
 * ValueError on bad input, and evaluates the first two. A gradient is used by passing a point to
 * gradient_param and its result to gradient_color. make_hatch turns a pattern string into
 * per-character line counts, which hatch_shapes expands into stroke and fill paths over a box. The
 * private helpers line_family, grid_centres, circle and star do the geometry.
 */
#include "scene/paint.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "util/errors.hpp"
#include "util/quote.hpp"

namespace qb {

// The kind is checked first, then the count of numbers, then their finiteness, then the radii,
// then the stops, so the first rule broken is the one reported.
GradientFill make_gradient(std::string_view kind, const std::vector<double>& coords,
                           const std::vector<std::tuple<double, Color>>& stops) {
    Gradient g;
    if (kind == "linear") {
        if (coords.size() != 4)
            throw ValueError("a linear gradient takes 4 numbers (x0, y0, x1, y1), got " +
                             std::to_string(coords.size()));
        g.x0 = coords[0], g.y0 = coords[1], g.x1 = coords[2], g.y1 = coords[3];
    } else if (kind == "radial") {
        if (coords.size() != 6)
            throw ValueError("a radial gradient takes 6 numbers (x0, y0, r0, x1, y1, r1), got " +
                             std::to_string(coords.size()));
        g.radial = true;
        g.x0 = coords[0], g.y0 = coords[1], g.r0 = coords[2], g.x1 = coords[3], g.y1 = coords[4], g.r1 = coords[5];
    } else {
        throw ValueError("unknown gradient kind " + quoted_debug(kind) + "; expected \"linear\" or \"radial\"");
    }
    for (double v : coords)
        if (!std::isfinite(v)) throw ValueError("gradient coordinates must be finite");
    if (g.r0 < 0 || g.r1 < 0) throw ValueError("gradient radii must not be negative");
    if (stops.size() < 2)
        throw ValueError("a gradient needs at least two colour stops, got " + std::to_string(stops.size()));
    g.stops.reserve(stops.size());
    // Each offset is clamped, then raised to the running maximum starting at 0. For example,
    // offsets (0.5, 0.2, 0.9, 1.4) become (0.5, 0.5, 0.9, 1.0).
    double last = 0;
    for (const auto& [offset, color] : stops) {
        if (!std::isfinite(offset)) throw ValueError("gradient stop offsets must be finite");
        last = std::max(last, std::clamp(offset, 0.0, 1.0));
        g.stops.push_back({last, color});
    }
    GradientFill out;
    // `solid` is set even when the gradient is kept, so callers always have a last-stop colour.
    out.solid = g.stops.back().color;
    // Nothing to interpolate along: SVG paints the last stop's colour, and
    // every output does the same.
    const bool degenerate = g.radial ? g.r1 == 0 : (g.x0 == g.x1 && g.y0 == g.y1);
    // A null `gradient` is how callers tell a degenerate gradient from a real one.
    if (!degenerate) out.gradient = std::make_shared<const Gradient>(std::move(g));
    return out;
}

std::shared_ptr<const Hatch> make_hatch(std::string_view pattern, Color color, double width) {
    // An empty pattern returns before the width is checked, so its width is never validated.
    if (pattern.empty()) return nullptr;
    if (!std::isfinite(width) || width < 0)
        throw ValueError("hatch_width must be finite and not negative, got " + std::to_string(width));
    auto h = std::make_shared<Hatch>();
    const std::string_view chars(kHatchChars);
    for (char c : pattern) {
        // A character's position in kHatchChars is its index into `counts`. The enum below must
        // name those positions in the order the error message lists them.
        const size_t k = chars.find(c);
        if (k == std::string_view::npos)
            throw ValueError("unknown hatch character " + quoted_debug(std::string_view(&c, 1)) + " in " +
                             quoted_debug(pattern) + R"(; expected any of "/\|-+xoO.*")");
        // Repeating a character makes it denser. "//" counts 2, which draws a slash line every 6
        // points instead of every 12.
        if (h->counts[k] < 64) ++h->counts[k];  // denser than 64 lines a cell is a solid fill anyway
    }
    h->color = color;
    h->width = width;
    return h;
}

namespace {

// The indices of the hatch characters within kHatchChars, in the order "/\|-+xoO.*".
enum : size_t { kSlash, kBackslash, kBar, kDash, kPlus, kCross, kSmallO, kBigO, kDot, kStar };

// Lines a*x + b*y = k * step + phase for every k that meets the box, as
// segments across it.
void line_family(Path& out, double a, double b, double step, double phase, double x0, double y0, double x1,
                 double y1) {
    const double c[4] = {a * x0 + b * y0, a * x1 + b * y0, a * x0 + b * y1, a * x1 + b * y1};
    const double lo = *std::min_element(c, c + 4), hi = *std::max_element(c, c + 4);
    // k0 and k1 bound the lines whose value falls within the box's corner values. For slashes (a =
    // b = 1) over the box [0, 12] x [0, 12] with step 12, the corners give 0..24, so k runs from 0
    // to 2.
    const double k0 = std::ceil((lo - phase) / step), k1 = std::floor((hi - phase) / step);
    // The negated test also returns on NaN bounds.
    if (!(k1 - k0 < 1e6)) return;  // a box far larger than any page
    for (double k = k0; k <= k1; ++k) {
        const double v = k * step + phase;
        if (b == 0) {  // vertical: x = v / a
            out.move_to(v / a, y0);
            out.line_to(v / a, y1);
        } else if (a == 0) {  // horizontal
            out.move_to(x0, v / b);
            out.line_to(x1, v / b);
        } else {
            // Clip the diagonal to the box by x, then by y.
            double xa = x0, xb = x1;
            auto y_at = [&](double x) { return (v - a * x) / b; };
            auto x_at = [&](double y) { return (v - b * y) / a; };
            double ya = y_at(xa), yb = y_at(xb);
            // Clipping at either end can shrink a line that only grazes a corner to one point. In
            // the example above, x + y = 0 and x + y = 24 both end with xb <= xa and are skipped,
            // so only x + y = 12 is drawn.
            if (ya < y0) xa = x_at(y0), ya = y0;
            if (ya > y1) xa = x_at(y1), ya = y1;
            if (yb < y0) xb = x_at(y0), yb = y0;
            if (yb > y1) xb = x_at(y1), yb = y1;
            if (xb <= xa) continue;
            out.move_to(xa, ya);
            out.line_to(xb, yb);
        }
    }
}

// The centres (i + 1/2, j + 1/2) * step inside [x0, x1) x [y0, y1).
template <class F>
void grid_centres(double step, double x0, double y0, double x1, double y1, F&& f) {
    // i0 is the smallest i with a centre at or past x0, and i1 the first with a centre at or past
    // x1, which makes the range half-open. With step 12 over [0, 12] this gives i = 0 only, a
    // centre at 6. Adjacent boxes therefore never share a centre.
    const double i0 = std::ceil(x0 / step - 0.5), i1 = std::ceil(x1 / step - 0.5);
    const double j0 = std::ceil(y0 / step - 0.5), j1 = std::ceil(y1 / step - 0.5);
    // Caps the number of centres, and also rejects NaN spans.
    if (!((i1 - i0) * (j1 - j0) < 1e7)) return;
    for (double j = j0; j < j1; ++j)
        for (double i = i0; i < i1; ++i) f((i + 0.5) * step, (j + 0.5) * step);
}

// A circle from four cubic quarter arcs, starting at angle 0 and turning toward +y.
void circle(Path& out, double cx, double cy, double r) {
    constexpr double k = 0.551915024494;
    out.move_to(cx + r, cy);
    out.curve_to(cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
    out.curve_to(cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy);
    out.curve_to(cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r);
    out.curve_to(cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy);
    out.close();
}

void star(Path& out, double cx, double cy, double r) {
    // Five points, the first straight up; the inner corners at 0.382 r make
    // the classic pentagram outline.
    for (int i = 0; i < 10; ++i) {
        // Vertices step by 36 degrees from -90, which is straight up when y points down. Even i is
        // an outer point and odd i an inner corner.
        const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const double rr = i % 2 ? 0.381966 * r : r;
        const double x = cx + rr * std::cos(a), y = cy + rr * std::sin(a);
        if (i == 0)
            out.move_to(x, y);
        else
            out.line_to(x, y);
    }
    out.close();
}

}  // namespace

HatchShapes hatch_shapes(const Hatch& h, double x0, double y0, double x1, double y1) {
    HatchShapes s;
    const auto& n = h.counts;
    // "x" adds to both diagonal families and "+" to both axis families, so "/x" gives two slash
    // lines per cell and one backslash.
    const int slash = n[kSlash] + n[kCross], backslash = n[kBackslash] + n[kCross];
    const int bar = n[kBar] + n[kPlus], dash = n[kDash] + n[kPlus];
    // A zero width drops every stroked shape (lines and both circle kinds). Dots and stars are
    // fills, so they are still drawn.
    if (h.width > 0) {
        // "/" rises to the right (y down): x + y constant; "\" falls: x - y.
        if (slash) line_family(s.strokes, 1, 1, kHatchCell / slash, 0, x0, y0, x1, y1);
        if (backslash) line_family(s.strokes, 1, -1, kHatchCell / backslash, 0, x0, y0, x1, y1);
        // Vertical and horizontal lines sit mid-cell, clear of the tile's edges.
        if (bar) line_family(s.strokes, 1, 0, kHatchCell / bar, kHatchCell / bar / 2, x0, y0, x1, y1);
        if (dash) line_family(s.strokes, 0, 1, kHatchCell / dash, kHatchCell / dash / 2, x0, y0, x1, y1);
    }
    // Small "o" circles get radius 0.2 of the step and big "O" circles 0.35, so both fit their
    // cell at any density.
    if (h.width > 0 && n[kSmallO]) {
        const double step = kHatchCell / n[kSmallO];
        grid_centres(step, x0, y0, x1, y1, [&](double cx, double cy) { circle(s.strokes, cx, cy, 0.2 * step); });
    }
    if (h.width > 0 && n[kBigO]) {
        const double step = kHatchCell / n[kBigO];
        grid_centres(step, x0, y0, x1, y1, [&](double cx, double cy) { circle(s.strokes, cx, cy, 0.35 * step); });
    }
    if (n[kDot]) {
        const double step = kHatchCell / n[kDot];
        grid_centres(step, x0, y0, x1, y1, [&](double cx, double cy) { circle(s.fills, cx, cy, 0.1 * step); });
    }
    if (n[kStar]) {
        const double step = kHatchCell / n[kStar];
        grid_centres(step, x0, y0, x1, y1, [&](double cx, double cy) { star(s.fills, cx, cy, 0.3 * step); });
    }
    return s;
}

std::array<double, 4> gradient_color(const Gradient& g, double t) {
    const std::vector<ColorStop>& s = g.stops;
    auto rgba = [](Color c) { return std::array<double, 4>{double(c.r), double(c.g), double(c.b), double(c.a)}; };
    // A t at or before the first offset, or NaN, pads to the first colour. The next line pads past
    // the last offset.
    if (!(t > s.front().offset)) return rgba(s.front().color);  // NaN too
    if (t >= s.back().offset) return rgba(s.back().color);
    size_t i = 1;
    while (s[i].offset <= t) ++i;  // s[i - 1].offset <= t < s[i].offset
    // The denominator is positive because s[i - 1].offset <= t < s[i].offset. With stops (0,
    // black) and (0.5, white), t = 0.25 gives f = 0.5, so every colour channel is 127.5.
    const double f = (t - s[i - 1].offset) / (s[i].offset - s[i - 1].offset);
    const auto a = rgba(s[i - 1].color), b = rgba(s[i].color);
    return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
            a[3] + (b[3] - a[3]) * f};
}

double gradient_param(const Gradient& g, double x, double y) {
    if (!g.radial) {
        const double dx = g.x1 - g.x0, dy = g.y1 - g.y0;
        // The point is projected onto the axis and scaled by its squared length, giving 0 at (x0,
        // y0) and 1 at (x1, y1). With x0 = 0 and x1 = 10, the point x = 5 gives 0.5.
        return ((x - g.x0) * dx + (y - g.y0) * dy) / (dx * dx + dy * dy);
    }
    // The largest t whose circle (centre and radius interpolated, radius not
    // negative) passes through the point: the two-circle model of canvas,
    // SVG 2, PDF's radial shading and cairo.
    const double cdx = g.x1 - g.x0, cdy = g.y1 - g.y0, dr = g.r1 - g.r0;
    const double px = x - g.x0, py = y - g.y0;
    // These coefficients solve |p - t*cd| = r0 + t*dr, which expands to a*t^2 - 2*b*t + c = 0.
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const double b = px * cdx + py * cdy + g.r0 * dr;
    const double c = px * px + py * py - g.r0 * g.r0;
    auto ok = [&](double t) { return g.r0 + t * dr >= 0; };
    // When a is negligible relative to the inputs, the equation is linear and t = c / (2b).
    if (std::fabs(a) < 1e-12 * (cdx * cdx + cdy * cdy + dr * dr)) {
        if (b == 0) return NAN;
        const double t = c / (2 * b);
        return ok(t) ? t : NAN;
    }
    const double disc = b * b - a * c;
    if (disc < 0) return NAN;
    const double root = std::sqrt(disc);
    const double t1 = (b + root) / a, t2 = (b - root) / a;
    const double hi = std::max(t1, t2), lo = std::min(t1, t2);
    // Both roots are checked in descending order. For concentric circles with r0 = 0 and r1 = 10,
    // a point at distance 5 gives roots -0.5 and 0.5, and 0.5 is returned.
    if (ok(hi)) return hi;
    if (ok(lo)) return lo;
    return NAN;
}

GouraudNode make_gouraud(std::vector<Point>&& points, std::vector<Color>&& colors) {
    const size_t n = points.size();
    // The vectors are only moved from after every check has passed, so the caller's data is
    // untouched when a ValueError is thrown.
    if (colors.size() != n)
        throw ValueError("points and colors must have the same number of rows, got " + std::to_string(n) +
                         " and " + std::to_string(colors.size()));
    if (n % 3)
        throw ValueError("the number of rows must be a multiple of 3 (one triangle per three), got " +
                         std::to_string(n));
    // Only the coordinates are checked; colours are taken as given.
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw ValueError("triangle coordinates must be finite");
    GouraudNode node;
    node.points = std::move(points);
    node.colors = std::move(colors);
    return node;
}

}  // namespace qb
