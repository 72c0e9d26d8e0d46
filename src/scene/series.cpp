#include "scene/series.hpp"

#include <algorithm>
#include <cmath>

#include "scene/builders.hpp"

namespace qb {

void RunReducer::finish() {
    // Runs of two points are never reduced, so two equal points stay a
    // zero-length segment (a dot under round caps) as they are unreduced.
    if (count_ >= 3) emit_tip();  // the pending point is the last one here
    if (count_ >= 2 && (count_ == 2 || last_.x != emitted_.x || last_.y != emitted_.y))
        emit(last_, false);
    count_ = 0;
    has_dir_ = false;
}

namespace {

// The line's points through `mx` and `my` (the data-to-device maps of the two
// axes, fixed per call so the common linear case inlines).
template <class MapX, class MapY>
void build_line(Path& path, std::span<const double> xs, std::span<const double> ys, size_t n, MapX mx, MapY my,
                const LineStyle& style) {
    const bool reduce = style.simplify && style.simplify_threshold > 0;  // NaN: no reduction
    if (!reduce) {
        path.verbs.reserve(n);
        path.points.reserve(n);
        bool open = false;
        for (size_t i = 0; i < n; ++i) {
            const double x = mx(xs[i]), y = my(ys[i]);
            if (!(std::isfinite(x) && std::isfinite(y))) {
                open = false;
                continue;
            }
            if (open) {
                path.line_to(x, y);
            } else {
                path.move_to(x, y);
                open = true;
            }
        }
        return;
    }
    // The reducer keeps at least the ends of each run; start with room for
    // half the points, which most reduced lines stay well below.
    path.verbs.reserve(n / 2 + 2);
    path.points.reserve(n / 2 + 2);
    RunReducer run(path, style.simplify_threshold);
    for (size_t i = 0; i < n; ++i) {
        const double x = mx(xs[i]), y = my(ys[i]);
        if (std::isfinite(x) && std::isfinite(y))
            run.push({x, y});
        else
            run.finish();
    }
    run.finish();
}

}  // namespace

PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style) {
    PathNode node;
    node.stroke = make_stroke(style.color, style.width, style.dash, style.cap, style.join);
    const size_t n = std::min(xs.size(), ys.size());
    const auto linear_x = [&](double v) { return map.bx + map.ax * v; };
    const auto linear_y = [&](double v) { return map.by + map.ay * v; };
    const auto any_x = [&](double v) { return map.x(v); };
    const auto any_y = [&](double v) { return map.y(v); };
    const bool lx = map.sx.kind == ScaleFn::Kind::Linear, ly = map.sy.kind == ScaleFn::Kind::Linear;
    if (lx && ly)
        build_line(node.path, xs, ys, n, linear_x, linear_y, style);
    else if (lx)
        build_line(node.path, xs, ys, n, linear_x, any_y, style);
    else if (ly)
        build_line(node.path, xs, ys, n, any_x, linear_y, style);
    else
        build_line(node.path, xs, ys, n, any_x, any_y, style);
    return node;
}

std::optional<PathNode> make_band(std::span<const double> seq, std::span<const double> lo,
                                  std::span<const double> hi, const DataMap& map, Color fill,
                                  bool swap_axes) {
    const size_t n = std::min({seq.size(), lo.size(), hi.size()});
    if (n < 2) return std::nullopt;
    std::vector<Point> poly;
    poly.reserve(2 * n);
    auto add = [&](double s, double v) {
        const double x = swap_axes ? map.x(v) : map.x(s);
        const double y = swap_axes ? map.y(s) : map.y(v);
        if (std::isfinite(x) && std::isfinite(y)) poly.push_back({x, y});
    };
    for (size_t i = 0; i < n; ++i) add(seq[i], lo[i]);
    for (size_t i = n; i-- > 0;) add(seq[i], hi[i]);
    if (poly.size() <= 2) return std::nullopt;
    PathNode node;
    node.path.verbs.reserve(poly.size() + 1);
    node.path.points.reserve(poly.size());
    node.path.move_to(poly[0].x, poly[0].y);
    for (size_t i = 1; i < poly.size(); ++i) node.path.line_to(poly[i].x, poly[i].y);
    node.path.close();
    node.fill = fill;
    return node;
}

}  // namespace qb

