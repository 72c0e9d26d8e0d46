#include "scene/series.hpp"

#include <algorithm>
#include <cmath>

#include "scene/builders.hpp"

namespace qb {

void RunReducer::emit(Point p, bool first) {
    if (first)
        out_.move_to(p.x, p.y);
    else
        out_.line_to(p.x, p.y);
    emitted_ = p;
}

// The run's last point is not known in advance. A direction found at the
// last point leaves no trace (finish() ignores the pending state), so
// feeding the points one by one needs no run buffer.
void RunReducer::push(Point x) {
    ++count_;
    last_ = x;
    if (count_ == 1) {
        first_ = x;
        emit(x, true);
        origin_ = x;
        has_dir_ = false;
        left_ = right_ = 0;
        return;
    }
    if (!has_dir_) {
        const double dx = x.x - origin_.x, dy = x.y - origin_.y;
        if (dx * dx + dy * dy > tau2_) start_direction({dx, dy}, x);
        return;
    }
    const double vx = x.x - origin_.x, vy = x.y - origin_.y;
    const double dd = dir_.x * dir_.x + dir_.y * dir_.y;
    const double dot = dir_.x * vx + dir_.y * vy;
    double perp2 = vx * vx + vy * vy - dot * dot / dd;
    if (!(perp2 >= 0)) perp2 = 0;  // NaN or rounding below zero
    const double cross = dir_.x * vy - dir_.y * vx;
    if (cross >= 0)
        left_ = std::max(left_, perp2);
    else
        right_ = std::max(right_, perp2);
    if (tip_dot_ - dot > tau_ * std::sqrt(dd)) {
        // The line turns back along its direction by more than tau: keep the
        // tip, or a spike drawn out and back along one line would lose its
        // extent. (Running behind the origin is the extreme case of this.)
        emit(tip_, false);
        origin_ = tip_;
        left_ = right_ = 0;
        const double wx = x.x - tip_.x, wy = x.y - tip_.y;
        if (wx * wx + wy * wy > tau2_)
            start_direction({wx, wy}, x);
        else
            has_dir_ = false;
    } else if (std::sqrt(left_) + std::sqrt(right_) > tau_) {
        emit(pending_, false);
        origin_ = pending_;
        left_ = right_ = 0;
        const double wx = x.x - pending_.x, wy = x.y - pending_.y;
        if (wx * wx + wy * wy > tau2_)
            start_direction({wx, wy}, x);
        else
            has_dir_ = false;
    } else if (dot > tip_dot_) {
        tip_ = x;
        tip_dot_ = dot;
    }
    pending_ = x;
}

void RunReducer::start_direction(Point d, Point p) {
    dir_ = d;
    has_dir_ = true;
    pending_ = p;
    tip_ = p;
    tip_dot_ = d.x * d.x + d.y * d.y;
}

void RunReducer::finish() {
    // Runs of two points are never reduced, so two equal points stay a
    // zero-length segment (a dot under round caps) as they are unreduced.
    if (count_ >= 2 && (count_ == 2 || last_.x != emitted_.x || last_.y != emitted_.y))
        emit(last_, false);
    count_ = 0;
    has_dir_ = false;
}

PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style) {
    PathNode node;
    node.stroke = make_stroke(style.color, style.width, style.dash, style.cap, style.join);
    const size_t n = std::min(xs.size(), ys.size());
    Path& path = node.path;
    const bool reduce = style.simplify && style.simplify_threshold > 0;  // NaN: no reduction
    if (!reduce) {
        path.verbs.reserve(n);
        path.points.reserve(n);
        bool open = false;
        for (size_t i = 0; i < n; ++i) {
            const double x = map.x(xs[i]), y = map.y(ys[i]);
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
        return node;
    }
    // The reducer keeps at least the ends of each run; start with room for
    // half the points, which most reduced lines stay well below.
    path.verbs.reserve(n / 2 + 2);
    path.points.reserve(n / 2 + 2);
    RunReducer run(path, style.simplify_threshold);
    for (size_t i = 0; i < n; ++i) {
        const double x = map.x(xs[i]), y = map.y(ys[i]);
        if (std::isfinite(x) && std::isfinite(y))
            run.push({x, y});
        else
            run.finish();
    }
    run.finish();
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

