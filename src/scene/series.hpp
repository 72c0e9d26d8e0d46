// Series builders: a whole data array becomes one path node in one call.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scene/scales.hpp"
#include "scene/scene.hpp"

namespace qb {

struct LineStyle {
    Color color;
    double width = 1.0;
    std::optional<std::vector<double>> dash;
    std::string_view cap = "round";
    std::string_view join = "round";
    bool simplify = true;
    double simplify_threshold = 0.1;
    double dash_offset = 0;
};

// A polyline through the mapped points: non-finite device points split it
// into separate subpaths; each run is reduced when asked. Always one node.
PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style);

// The filled band between (seq, lo) and (seq, hi), or (lo, seq) and (hi, seq)
// with swapped axes; non-finite points are left out. Nothing when fewer than
// three drawable points remain.
std::optional<PathNode> make_band(std::span<const double> seq, std::span<const double> lo,
                                  std::span<const double> hi, const DataMap& map, Color fill,
                                  bool swap_axes);

// The point reduction of one run, fed point by point: a point is dropped only
// while its neighbours stay inside a strip of total width tau around the
// current direction and never turn back. The first and last point of a run
// are always kept, and so is the furthest point reached along the direction
// when the line had turned back from it by more than tau (the tip of a spike).
class RunReducer {
public:
    RunReducer(Path& out, double tau) : out_(out), tau_(tau), tau2_(tau * tau) {}
    void push(Point p);
    // Pushes m finite points in order, exactly as m calls of push() would;
    // xs[0] is point `base` of the line (for the marks).
    void push_many(const double* xs, const double* ys, size_t m, size_t base = 0);
    void finish();  // ends the current run; the reducer is ready for the next

    // The points where the reducer's state stops depending on the points
    // before: right after a push that emitted a segment's end point P (the
    // state is then a function of P and the pushed point alone) and right
    // after finish(). Two reducers fed the same points from there on emit
    // the same points. `verbs` and `points` are the output's sizes then.
    struct Mark {
        size_t index;  // of the point pushed, or of the point that ended the run
        Point p;       // the end point emitted (events only)
        size_t verbs, points;
        bool finish;
    };
    void record_marks(std::vector<Mark>* marks) { marks_ = marks; }
    // finish() for the non-finite point `index`, marked.
    void finish_at(size_t index) {
        finish();
        if (marks_) marks_->push_back({index, {}, out_.verbs.size(), out_.points.size(), true});
    }
    size_t count() const { return count_; }
    Point emitted() const { return emitted_; }

private:
    // The strip's two squared half-widths and its width once a point at
    // squared distance perp2 on the given side is in (the width is only
    // recomputed when a side's maximum grows).
    struct Strip {
        double left, right, width;
    };
    Strip widened(bool on_left, double perp2) const;
    // A point inside the strip becomes the pending one (and the tip when it
    // reaches furthest along the direction).
    void take(Point x, double dot);
    void emit(Point p, bool first);
    void start_direction(Point d, Point p);
    void emit_tip();
    template <class V>
    size_t scan_group(const double* xs, const double* ys);
    template <class V>
    void push_group_wise(const double* xs, const double* ys, size_t m, size_t base);
    void push_many_avx2(const double* xs, const double* ys, size_t m, size_t base);

    Path& out_;
    std::vector<Mark>* marks_ = nullptr;
    double tau_, tau2_;
    size_t count_ = 0;    // points pushed in this run
    Point first_{}, last_{};
    Point origin_{}, dir_{}, pending_{}, emitted_{};
    double pending_dot_ = 0;  // the pending point's projection on the direction (times |dir|)
    Point tip_{};             // the point furthest along the direction so far
    double tip_dot_ = 0;      // its projection, likewise
    bool has_dir_ = false;
    double dir_len2_ = 0;      // |dir|^2
    double turn_limit_ = 0;    // tau * |dir|: how far back along dir is a turn
    double left_ = 0, right_ = 0;  // largest squared distances on each side of the direction
    double width_ = 0;         // sqrt(left_) + sqrt(right_)
};

inline void RunReducer::emit(Point p, bool first) {
    if (first)
        out_.move_to(p.x, p.y);
    else
        out_.line_to(p.x, p.y);
    emitted_ = p;
}

// The run's last point is not known in advance. A direction found at the
// last point leaves no trace (finish() ignores the pending state), so
// feeding the points one by one needs no run buffer.
// Forced inline: the reducer state then lives in registers across the point loop.
[[gnu::always_inline]] inline void RunReducer::push(Point x) {
    ++count_;
    last_ = x;
    if (count_ == 1) {
        first_ = x;
        emit(x, true);
        origin_ = x;
        has_dir_ = false;
        left_ = right_ = width_ = 0;
        return;
    }
    if (!has_dir_) {
        const double dx = x.x - origin_.x, dy = x.y - origin_.y;
        if (dx * dx + dy * dy > tau2_) start_direction({dx, dy}, x);
        return;
    }
    const double vx = x.x - origin_.x, vy = x.y - origin_.y;
    const double dot = dir_.x * vx + dir_.y * vy;
    double perp2 = vx * vx + vy * vy - dot * dot / dir_len2_;
    if (!(perp2 >= 0)) perp2 = 0;  // NaN or rounding below zero
    const double cross = dir_.x * vy - dir_.y * vx;
    const Strip strip = widened(cross >= 0, perp2);
    left_ = strip.left;
    right_ = strip.right;
    width_ = strip.width;
    if (dot < 0 || width_ > tau_) {
        // The line leaves the strip or runs back behind the origin: the
        // pending point ends the segment. When the line had turned back
        // along the direction by more than tau before that, the segment's
        // tip goes first, so a spike drawn out and back keeps its extent.
        emit_tip();
        emit(pending_, false);
        origin_ = pending_;
        left_ = right_ = width_ = 0;
        const double wx = x.x - pending_.x, wy = x.y - pending_.y;
        if (wx * wx + wy * wy > tau2_)
            start_direction({wx, wy}, x);
        else
            has_dir_ = false;
        return;
    }
    take(x, dot);
}

[[gnu::always_inline]] inline RunReducer::Strip RunReducer::widened(bool on_left, double perp2) const {
    Strip s{left_, right_, width_};
    if (on_left) {
        if (perp2 > s.left) {
            s.left = perp2;
            s.width = std::sqrt(s.left) + std::sqrt(s.right);
        }
    } else if (perp2 > s.right) {
        s.right = perp2;
        s.width = std::sqrt(s.left) + std::sqrt(s.right);
    }
    return s;
}

[[gnu::always_inline]] inline void RunReducer::take(Point x, double dot) {
    if (dot > tip_dot_) {
        tip_ = x;
        tip_dot_ = dot;
    }
    pending_ = x;
    pending_dot_ = dot;
}

inline void RunReducer::emit_tip() {
    if (has_dir_ && tip_dot_ - pending_dot_ > turn_limit_) emit(tip_, false);
}

inline void RunReducer::start_direction(Point d, Point p) {
    dir_ = d;
    dir_len2_ = d.x * d.x + d.y * d.y;
    turn_limit_ = tau_ * std::sqrt(dir_len2_);
    has_dir_ = true;
    pending_ = p;
    pending_dot_ = dir_len2_;
    tip_ = p;
    tip_dot_ = dir_len2_;
}

}  // namespace qb
