#include "vector/clip_cull.hpp"

#include <algorithm>
#include <cmath>

namespace qb::cull {

const std::optional<Box> ClipBounds::kNone;
const Transform ClipBounds::kIdentity;

namespace {

// Distance on the page, beyond the stroke's reach, that moved geometry keeps
// from the clip: wider than a pixel at any resolution a page is looked at, so
// that no anti-aliased clip edge shows the change either.
constexpr double kMarginPt = 8;

// A run is replaced only when that saves at least this many points.
constexpr size_t kMinSaving = 8;

// Tips of a dash-phase spur tried, one grid step apart across its direction.
constexpr int kSpurTries = 64;

bool finite(const Box& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

// Bits for the sides of `e` a point lies strictly beyond.
unsigned sides(const Point& p, const Box& e) {
    return unsigned(p.x < e.x0) | unsigned(p.x > e.x1) << 1 | unsigned(p.y < e.y0) << 2 | unsigned(p.y > e.y1) << 3;
}

// What viewers measure dashes with.
double dist(const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Rewrites one path subpath by subpath. A vertex moves onto the grown box
// when every segment that meets it lies wholly beyond one of its sides; at a
// subpath's first and last vertex that includes the segment closing it (when
// it is closed, or filled), and an open end of a stroke-only subpath is a cap
// out of sight. Runs of moved vertices replace the original points.
class Culler {
public:
    Culler(const Path& path, const Box& e, const CullPaint& paint, const CoordFormat& fmt, Path& out)
        : path_(path), e_(e), paint_(paint), fmt_(fmt), out_(out) {}

    // False when the path is left as it is: nothing saved, or a shape the
    // subpath model does not cover (a segment with no move-to before it).
    bool run() {
        out_.verbs.clear();
        out_.points.clear();
        const std::vector<PathVerb>& verbs = path_.verbs;
        size_t vi = 0, pi = 0;
        while (vi < verbs.size()) {
            if (verbs[vi] != PathVerb::MoveTo || pi + 1 > path_.points.size()) return false;
            // One subpath: its move-to, its segments, perhaps a close.
            first_verb_ = vi;
            vert_.assign(1, pi);
            ++vi, ++pi;
            while (vi < verbs.size() && verbs[vi] != PathVerb::MoveTo && verbs[vi] != PathVerb::Close) {
                const int np = verb_points(verbs[vi]);
                if (pi + np > path_.points.size()) break;  // a malformed path ends where its points do
                pi += np;
                vert_.push_back(pi - 1);
                ++vi;
            }
            const bool malformed = vi < verbs.size() && verbs[vi] != PathVerb::MoveTo && verbs[vi] != PathVerb::Close;
            const bool closed = vi < verbs.size() && verbs[vi] == PathVerb::Close;
            subpath(closed);
            if (closed) {
                out_.close();
                ++vi;
            }
            if (malformed) break;
        }
        return saved_;
    }

private:
    const Path& path_;
    const Box& e_;
    const CullPaint& paint_;
    const CoordFormat& fmt_;
    Path& out_;
    bool saved_ = false;
    size_t first_verb_ = 0;      // the subpath's move-to
    std::vector<size_t> vert_;   // point index of each vertex
    std::vector<uint8_t> away_;  // per vertex: whether it moves
    std::vector<Point> moved_;

    const Point& vertex(size_t k) const { return path_.points[vert_[k]]; }
    PathVerb verb(size_t k) const { return path_.verbs[first_verb_ + k]; }
    Point written(const Point& p) const { return {fmt_(p.x), fmt_(p.y)}; }

    // Whether segment k (from vertex k - 1, beyond the sides `from`, to
    // vertex k) lies wholly beyond one side of the box; `from` becomes vertex
    // k's sides. Curves keep their length only approximately in a viewer, so
    // a dashed stroke keeps them.
    bool beyond(size_t k, unsigned& from) const {
        unsigned all = from, to = 0;
        for (size_t i = vert_[k - 1] + 1; i <= vert_[k]; ++i) {
            to = sides(path_.points[i], e_);
            all &= to;
        }
        from = to;
        return all != 0 && (paint_.dash_period == 0 || verb(k) == PathVerb::LineTo);
    }

    bool closing_beyond() const { return (sides(vertex(vert_.size() - 1), e_) & sides(vertex(0), e_)) != 0; }

    void subpath(bool closed) {
        const size_t n = vert_.size() - 1;
        // The segment back to the start counts when it is drawn or filled.
        const bool ends_free = !closed && !paint_.fill;
        const bool ends_away = n > 0 && (ends_free || closing_beyond());
        away_.assign(n + 1, 0);
        bool before = ends_away;  // the segment ending at vertex k
        unsigned at = sides(vertex(0), e_);
        for (size_t k = 0; k <= n; ++k) {
            const bool after = k < n ? beyond(k + 1, at) : ends_away;
            away_[k] = before && after;
            before = after;
        }
        size_t k = 0;
        while (k <= n) {
            if (!away_[k]) {
                copy(k++);
                continue;
            }
            size_t b = k;
            while (b < n && away_[b + 1]) ++b;
            if (!replace(k, b)) {
                for (size_t i = k; i <= b; ++i) copy(i);
            } else if (b < n) {
                // The segment out of the run, wholly beyond the box: a line.
                out_.line_to(vertex(b + 1).x, vertex(b + 1).y);
                ++b;
            }
            k = b + 1;
        }
    }

    // Vertex k as it was: the move-to, or the segment ending there.
    void copy(size_t k) {
        if (k == 0) {
            out_.move_to(vertex(0).x, vertex(0).y);
            return;
        }
        out_.verbs.push_back(verb(k));
        out_.points.insert(out_.points.end(), path_.points.begin() + vert_[k - 1] + 1,
                           path_.points.begin() + vert_[k] + 1);
    }

    bool on_one_side(const Point& a, const Point& b, const Point& c) const {
        return (a.x == e_.x0 && b.x == e_.x0 && c.x == e_.x0) || (a.x == e_.x1 && b.x == e_.x1 && c.x == e_.x1) ||
               (a.y == e_.y0 && b.y == e_.y0 && c.y == e_.y0) || (a.y == e_.y1 && b.y == e_.y1 && c.y == e_.y1);
    }

    // Vertices a..b onto the box, points in a row along one side collapsed
    // into that side's two ends; false (nothing written) when that saves too
    // little.
    bool replace(size_t a, size_t b) {
        if (b - a + 1 < kMinSaving + 1) return false;
        moved_.clear();
        for (size_t k = a; k <= b; ++k) {
            const Point& p = vertex(k);
            const Point c = written({std::clamp(p.x, e_.x0, e_.x1), std::clamp(p.y, e_.y0, e_.y1)});
            while (moved_.size() >= 2 && on_one_side(moved_[moved_.size() - 2], moved_.back(), c)) moved_.pop_back();
            if (moved_.empty() || moved_.back().x != c.x || moved_.back().y != c.y) moved_.push_back(c);
        }
        const size_t n = vert_.size() - 1;
        if (paint_.dash_period > 0 && b < n) keep_phase(a, b);
        if (moved_.size() + kMinSaving > b - a + 1) return false;
        for (size_t i = 0; i < moved_.size(); ++i) {
            if (i == 0 && a == 0)
                out_.move_to(moved_[0].x, moved_[0].y);
            else
                out_.line_to(moved_[i].x, moved_[i].y);
        }
        saved_ = true;
        return true;
    }

    // Dashes restart with every subpath and run on along it: what follows
    // vertex b + 1 keeps its phase when the new chain from the vertex before
    // the run (or the run's start) to vertex b + 1 is as long as the old one,
    // modulo the period. A spur out of the box and back from the last moved
    // point makes up the difference.
    void keep_phase(size_t a, size_t b) {
        double old_length = 0;
        Point at = written(vertex(a > 0 ? a - 1 : 0));
        for (size_t k = a > 0 ? a : 1; k <= b + 1; ++k) {
            const Point q = written(vertex(k));
            old_length += dist(at, q);
            at = q;
        }
        double new_length = 0;
        at = a > 0 ? written(vertex(a - 1)) : moved_[0];
        for (const Point& m : moved_) {
            new_length += dist(at, m);
            at = m;
        }
        new_length += dist(at, written(vertex(b + 1)));
        const double period = paint_.dash_period;
        double rest = std::fmod(old_length - new_length, period);
        if (rest < 0) rest += period;
        const double spur = rest / 2;
        if (!(spur * fmt_.scale > 0.5)) return;
        // Straight out through the side the point lies on (the nearest one,
        // should rounding have moved it off), leaning along that side by a
        // few grid steps where that brings the written length closer to the
        // one wanted than the grid allows straight out.
        const Point c = moved_.back();
        const double gap[4] = {c.x - e_.x0, e_.x1 - c.x, c.y - e_.y0, e_.y1 - c.y};
        const int side = int(std::min_element(gap, gap + 4) - gap);
        const Point out = side == 0 ? Point{-1, 0} : side == 1 ? Point{1, 0} : side == 2 ? Point{0, -1} : Point{0, 1};
        const double step = 1 / fmt_.scale;
        Point tip = c;
        double best = INFINITY;
        for (int k = 0; k <= kSpurTries && k * step < spur; ++k) {
            const double across = k * step, along = std::sqrt(spur * spur - across * across);
            const Point q = written({c.x + out.x * along + out.y * across, c.y + out.y * along + out.x * across});
            const double miss = std::fabs(dist(c, q) - spur);
            if (miss < best) best = miss, tip = q;
        }
        moved_.push_back(written(tip));
        moved_.push_back(c);
    }
};

}  // namespace

double CoordFormat::operator()(double v) const {
    if (through_float) v = float(v);
    return std::nearbyint(v * scale) / scale;
}

std::optional<Box> point_bounds(const Path& path) {
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    size_t pi = 0;
    for (PathVerb v : path.verbs) {
        const int np = verb_points(v);
        if (pi + np > path.points.size()) break;  // a malformed path ends where its points do
        for (int k = 0; k < np; ++k, ++pi) {
            const Point& p = path.points[pi];
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
            b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
        }
    }
    if (pi == 0) return std::nullopt;
    return b;
}

void ClipBounds::enter(const Transform& t, const std::optional<Box>& clip) {
    Level next{std::nullopt, ctm().then_local(t)};
    std::optional<Box> inherited;
    const double det = t.a * t.d - t.b * t.c;
    if (box() && std::isfinite(det) && det != 0) {
        // The parent's box, seen from the group's space: the box around its
        // corners mapped back through the transform.
        const Transform inv{t.d / det,  -t.b / det, -t.c / det, t.a / det, (t.c * t.f - t.d * t.e) / det,
                            (t.b * t.e - t.a * t.f) / det};
        const Box& p = *box();
        Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const Point& q : {Point{p.x0, p.y0}, Point{p.x1, p.y0}, Point{p.x0, p.y1}, Point{p.x1, p.y1}}) {
            const double x = inv.a * q.x + inv.c * q.y + inv.e, y = inv.b * q.x + inv.d * q.y + inv.f;
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
        }
        if (finite(b)) inherited = b;
    }
    if (clip && inherited) {
        const Box both{std::max(clip->x0, inherited->x0), std::max(clip->y0, inherited->y0),
                       std::min(clip->x1, inherited->x1), std::min(clip->y1, inherited->y1)};
        // Boxes that miss each other let nothing through; the clip's own box
        // is as good as any then.
        next.box = both.x0 <= both.x1 && both.y0 <= both.y1 ? both : *clip;
    } else {
        next.box = clip ? clip : inherited;
    }
    levels_.push_back(next);
}

void ClipBounds::leave() {
    if (!levels_.empty()) levels_.pop_back();
}

double stroke_reach(const Stroke& stroke, double miter_limit) {
    const double join = stroke.join == LineJoin::Miter ? miter_limit : 1.0;
    const double cap = stroke.cap == LineCap::Square ? M_SQRT2 : 1.0;
    return stroke.width / 2 * std::max(join, cap);
}

bool cull_outside(const Path& path, const ClipBounds& bounds, const CullPaint& paint, const CoordFormat& fmt,
                  Path& out) {
    if (!bounds.box() || !std::isfinite(paint.reach) || !(paint.reach >= 0)) return false;
    const double stretch = min_stretch(bounds.ctm());
    if (!std::isfinite(stretch) || !(stretch > 0)) return false;
    const double grow = paint.reach + kMarginPt / stretch + 4 / fmt.scale;
    const Box& k = *bounds.box();
    // Grown, and on the output's grid, so that points moved onto it are
    // written exactly where they were put.
    const Box e{fmt(k.x0 - grow), fmt(k.y0 - grow), fmt(k.x1 + grow), fmt(k.y1 + grow)};
    if (!finite(e)) return false;
    const std::optional<Box> pb = point_bounds(path);
    if (!pb || (pb->x0 >= e.x0 && pb->y0 >= e.y0 && pb->x1 <= e.x1 && pb->y1 <= e.y1)) return false;

    return Culler(path, e, paint, fmt, out).run();
}

}  // namespace qb::cull
