/*
 * Builds scene nodes from caller options: polyline path nodes with optional strokes, circles made
 * of cubic arcs, and groups with a transform, opacity, blend mode and a rectangular or circular
 * clip. SceneBuilder keeps a stack of open groups in `open_`. push_node adds a node to the
 * innermost open group, or to the record's top-level nodes when none is open. end_group pops that
 * group and pushes it into its parent the same way, so groups close innermost first.
 */
#include "scene/builders.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "util/errors.hpp"
#include "util/quote.hpp"

namespace qb {

void SceneBuilder::push_node(Node node) {
    if (open_.empty())
        record_.nodes.push_back(std::move(node));
    else
        open_.back().children.push_back(std::move(node));
}

void SceneBuilder::begin_group(Group group) {
    // The check comes before the push, so `open_` never holds more than kMaxGroupDepth groups.
    if (open_.size() >= kMaxGroupDepth)
        throw ValueError("cannot nest groups more than " + std::to_string(kMaxGroupDepth) + " deep");
    open_.push_back(std::move(group));
}

void SceneBuilder::end_group() {
    // An unmatched end_group does nothing rather than throwing.
    if (open_.empty()) return;
    Group g = std::move(open_.back());
    open_.pop_back();
    push_node(std::move(g));
}

LineCap parse_cap(std::string_view s) {
    if (s == "round") return LineCap::Round;
    if (s == "square") return LineCap::Square;
    return LineCap::Butt;
}

LineJoin parse_join(std::string_view s) {
    if (s == "miter") return LineJoin::Miter;
    if (s == "bevel") return LineJoin::Bevel;
    return LineJoin::Round;
}

Stroke make_stroke(Color color, double width, const std::optional<std::vector<double>>& dash,
                   std::string_view cap, std::string_view join, double dash_offset) {
    Stroke s;
    s.width = width;
    s.color = color;
    s.cap = parse_cap(cap);
    s.join = parse_join(join);
    // A dash with zero or one entry leaves `s.dash` empty.
    if (dash && dash->size() >= 2) s.dash.emplace(dash->begin(), dash->end());
    // This must follow the dash assignment, since the period is read from `s`.
    s.dash_offset = wrap_dash_offset(dash_offset, dash_period(s));
    return s;
}

PathNode make_path_node(const std::vector<std::array<double, 2>>& points,
                        std::optional<Color> stroke_color, double stroke_width,
                        std::optional<Color> fill_color, bool close,
                        const std::optional<std::vector<double>>& dash, std::string_view cap,
                        std::string_view join, std::string_view fill_rule, double dash_offset) {
    PathNode node;
    // With no points the path stays empty, but fill and stroke are still set.
    if (!points.empty()) {
        // One verb per point, plus one when the path is closed.
        node.path.verbs.reserve(points.size() + (close ? 1 : 0));
        node.path.points.reserve(points.size());
        node.path.move_to(points[0][0], points[0][1]);
        for (size_t i = 1; i < points.size(); ++i) node.path.line_to(points[i][0], points[i][1]);
        if (close) node.path.close();
    }
    // Any other fill_rule string leaves the nonzero rule.
    node.even_odd = fill_rule == "evenodd";
    if (stroke_color) node.stroke = make_stroke(*stroke_color, stroke_width, dash, cap, join, dash_offset);
    node.fill = fill_color;
    return node;
}

// The most cubic arcs a circle is split into.
constexpr double kMaxCircleArcs = 4096;

Path circle_path(double cx, double cy, double r, double tolerance) {
    const double s = std::fabs(r) / tolerance;
    int n;
    double k;
    // At or below this ratio the fixed four-arc constant is used; a NaN ratio, as from a zero
    // radius over a zero tolerance, fails the comparison and lands here too.
    if (!(s >= 5099.959200326397)) {  // NaN takes the four-arc form too
        n = 4;
        k = 0.551915024494;
    } else {
        // The count grows as the sixth root of radius over tolerance: s = 10000 gives 1.1163 *
        // 10000 = 11163, whose sixth root is about 4.73, so 5 arcs.
        double segs = std::ceil(std::pow(1.1163 * s, 1.0 / 6.0));
        // An infinite radius would ask for unbounded arcs; the result is not
        // drawable anyway, so keep the count finite. The bound is reached at a
        // radius of about 2e20 pt, far beyond any page; a larger bound only
        // made absurd radii cost memory (48 MB a circle at a million arcs)
        // and gigabytes of vector output.
        n = std::isfinite(segs) ? static_cast<int>(std::min(segs, kMaxCircleArcs)) : 4;
        // Each arc spans 2π/n, and k scales the tangent handles for that angle.
        k = (4.0 / 3.0) * std::tan(std::numbers::pi / (2.0 * n));
    }
    const double delta = 2.0 * std::numbers::pi / n;
    Path p;
    p.verbs.reserve(n + 2);
    p.points.reserve(3 * n + 1);
    p.move_to(cx + r, cy);
    for (int i = 1; i <= n; ++i) {
        const double t0 = (i - 1) * delta;
        const double t1 = i * delta;
        const double s0 = std::sin(t0), c0 = std::cos(t0);
        // The last arc ends at exactly (1, 0), so the closing point equals the move_to point
        // instead of carrying sin and cos rounding error.
        const double s1 = i == n ? 0.0 : std::sin(t1);
        const double c1 = i == n ? 1.0 : std::cos(t1);
        p.curve_to(cx + r * (c0 - k * s0), cy + r * (s0 + k * c0),
                   cx + r * (c1 + k * s1), cy + r * (s1 - k * c1),
                   cx + r * c1, cy + r * s1);
    }
    p.close();
    return p;
}

BlendMode parse_blend(std::string_view name) {
    // The position in kBlendNames becomes the enum value, so the names must stay in BlendMode
    // order.
    for (size_t i = 0; i < std::size(kBlendNames); ++i)
        if (name == kBlendNames[i]) return static_cast<BlendMode>(i);
    throw ValueError("unknown blend mode " + quoted_debug(name) +
                     "; expected normal, multiply, screen, overlay, darken, lighten, color-dodge, color-burn, "
                     "hard-light, soft-light, difference, exclusion, hue, saturation, color or luminosity");
}

Group make_group(const Transform& t, const std::optional<std::array<double, 4>>& clip,
                 float opacity, const std::optional<std::array<double, 3>>& clip_circle, BlendMode blend) {
    Group g;
    g.transform = t;
    g.opacity = opacity;
    g.blend = blend;
    // When both clips are given, the circle wins and the rectangle is ignored.
    if (clip_circle) {
        const auto& [cx, cy, r] = *clip_circle;
        g.clip = ClipPath{circle_path(cx, cy, r), false};
    } else if (clip) {
        const auto& [x, y, w, h] = *clip;
        ClipPath c;
        c.path.move_to(x, y);
        c.path.line_to(x + w, y);
        c.path.line_to(x + w, y + h);
        c.path.line_to(x, y + h);
        c.path.close();
        g.clip = std::move(c);
    }
    return g;
}

}  // namespace qb
