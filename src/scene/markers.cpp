#include "scene/markers.hpp"

#include <algorithm>
#include <cmath>

#include "scene/builders.hpp"

namespace qb {

namespace {

bool is_open_code(std::string_view m) { return m == "+" || m == "x"; }

Stroke round_stroke(Color color, double width) {
    Stroke s;
    s.width = width;
    s.color = color;
    s.cap = LineCap::Round;
    s.join = LineJoin::Round;
    return s;
}

// Open strokes are never thinner than one point, or a thin edge would hide them.
double open_stroke_width(double edge_width) { return edge_width > 1 ? edge_width : 1.0; }

// The outline of a stroke from a to b, `half` wide on each side, with round
// caps (as the uniform variant strokes these codes): two sides joined by
// half circles of two quarter arcs each. Every bar winds the same way, so two
// crossing bars fill as their union under the nonzero rule.
void append_bar(Path& p, Point a, Point b, double half) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    if (!(len > 0) || !std::isfinite(len)) return;  // degenerate: draws nothing, like its stroke
    const Point u{dx / len, dy / len};  // along the bar
    const Point n{-u.y, u.x};           // across it
    constexpr double k = 0.551915024494;  // quarter-circle handle length
    // A quarter arc of radius `half` around c from direction e1 to e2.
    auto quarter = [&](Point c, Point e1, Point e2) {
        p.curve_to(c.x + half * (e1.x + k * e2.x), c.y + half * (e1.y + k * e2.y),
                   c.x + half * (e2.x + k * e1.x), c.y + half * (e2.y + k * e1.y),
                   c.x + half * e2.x, c.y + half * e2.y);
    };
    const Point mn{-n.x, -n.y}, mu{-u.x, -u.y};
    p.move_to(a.x + half * n.x, a.y + half * n.y);
    p.line_to(b.x + half * n.x, b.y + half * n.y);
    quarter(b, n, u);
    quarter(b, u, mn);
    p.line_to(a.x - half * n.x, a.y - half * n.y);
    quarter(a, mn, mu);
    quarter(a, mu, n);
    p.close();
}

// "+" and "x" as filled outlines of their two strokes, so each marker can
// take its own fill colour.
void append_open_marker_outline(Path& p, std::string_view marker, double r, double width) {
    const double half = width * 0.5;
    if (marker == "+") {
        append_bar(p, {-r, 0}, {r, 0}, half);
        append_bar(p, {0, -r}, {0, r}, half);
    } else {
        append_bar(p, {-r, -r}, {r, r}, half);
        append_bar(p, {-r, r}, {r, -r}, half);
    }
}

}  // namespace

void append_marker(Path& p, std::string_view marker, double r) {
    if (marker.size() == 1) {
        switch (marker[0]) {
        case '+':
            p.move_to(-r, 0);
            p.line_to(r, 0);
            p.move_to(0, -r);
            p.line_to(0, r);
            return;
        case 'x':
            p.move_to(-r, -r);
            p.line_to(r, r);
            p.move_to(-r, r);
            p.line_to(r, -r);
            return;
        case 's':
            p.move_to(-r, -r);
            p.line_to(r, -r);
            p.line_to(r, r);
            p.line_to(-r, r);
            p.close();
            return;
        case 'D':
            p.move_to(0, -r);
            p.line_to(0.8 * r, 0);
            p.line_to(0, r);
            p.line_to(-0.8 * r, 0);
            p.close();
            return;
        case '^':
            p.move_to(0, -r);
            p.line_to(0.95 * r, 0.8 * r);
            p.line_to(-0.95 * r, 0.8 * r);
            p.close();
            return;
        case 'v':
            p.move_to(0, r);
            p.line_to(-0.95 * r, -0.8 * r);
            p.line_to(0.95 * r, -0.8 * r);
            p.close();
            return;
        default: break;
        }
    }
    // Markers are small: a coarser flattening tolerance than clip circles.
    const Path c = circle_path(0, 0, r, 0.2);
    p.verbs.insert(p.verbs.end(), c.verbs.begin(), c.verbs.end());
    p.points.insert(p.points.end(), c.points.begin(), c.points.end());
}

MarkersNode make_markers(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                         std::string_view marker, double diameter, Color fill,
                         std::optional<Color> edge_color, double edge_width) {
    MarkersNode node;
    append_marker(node.stamp, marker, diameter * 0.5);
    const size_t n = std::min(xs.size(), ys.size());
    node.positions.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = map.x(xs[i]), y = map.y(ys[i]);
        if (std::isfinite(x) && std::isfinite(y)) node.positions.push_back({x, y});
    }
    if (is_open_code(marker)) {
        node.stroke = round_stroke(edge_color.value_or(fill), open_stroke_width(edge_width));
    } else {
        node.fill = fill;
        if (edge_color) node.stroke = round_stroke(*edge_color, edge_width);
    }
    return node;
}

MarkersNode make_markers_colored(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                                 std::string_view marker, double diameter, const std::vector<Color>& colors,
                                 std::optional<Color> edge_color, double edge_width) {
    MarkersNode node;
    // Open strokes hold no area to fill: without an edge colour, "+" and "x"
    // become the outlines of their strokes (as wide as the uniform variant
    // draws them), filled with each marker's own colour.
    if (is_open_code(marker) && !edge_color)
        append_open_marker_outline(node.stamp, marker, diameter * 0.5, open_stroke_width(edge_width));
    else
        append_marker(node.stamp, marker, diameter * 0.5);
    const size_t n = std::min({xs.size(), ys.size(), colors.size()});
    node.positions.reserve(n);
    std::vector<Color> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = map.x(xs[i]), y = map.y(ys[i]);
        if (std::isfinite(x) && std::isfinite(y)) {
            node.positions.push_back({x, y});
            kept.push_back(colors[i]);
        }
    }
    if (!kept.empty()) node.fill = kept.front();
    node.colors = std::move(kept);
    if (edge_color) node.stroke = round_stroke(*edge_color, edge_width);
    return node;
}

}  // namespace qb
