#include "raster/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace qb::raster {

namespace {

struct Vec {
    double x, y;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }

// The unit vector along e, which is not zero (repeated points are removed
// before stroking). A plain square root where the squares neither overflow
// nor underflow: hypot's care costs more than the rest of a segment's set-up.
inline Vec unit(Vec e) {
    const double q = e.x * e.x + e.y * e.y;
    if (q > 1e-280 && q < 1e280) return e * (1 / std::sqrt(q));
    return e * (1 / std::hypot(e.x, e.y));
}

class Stroker {
public:
    Stroker(const RasterStroke& s, double width, double dash_offset, const Transform& lin, const DeviceBox& keep,
            CoverageRasterizer& sink)
        : s_(s), r_(width / 2), dash_offset_(dash_offset), lin_(lin), keep_(keep), sink_(sink) {
        const double det = lin.a * lin.d - lin.b * lin.c;
        inv_ = {lin.d / det, -lin.b / det, -lin.c / det, lin.a / det, 0, 0};
        const double s1 = lin.a * lin.a + lin.b * lin.b + lin.c * lin.c + lin.d * lin.d;
        const double big = std::sqrt((s1 + std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det))) / 2);
        // A tenth of a device pixel, in pen units.
        tol_ = 0.1 / big;
        const double rdev = r_ * big;
        arc_step_ = rdev > 0.1 ? 2 * std::acos(1 - 0.1 / rdev) : M_PI / 2;
        arc_step_ = std::min(arc_step_, M_PI / 4);
        cos_step_ = std::cos(arc_step_);
        sin_step_ = std::sin(arc_step_);
        half_steps_ = std::max(2, static_cast<int>(std::ceil(M_PI / arc_step_)));
        // Join arcs: points at radius R = 2r / (1 + cos(step / 2)) are as far
        // outside the circle as the middles of their chords are inside it,
        // a tenth of a pixel when the step is not capped.
        double join_step = rdev > 0.1 ? 2 * std::acos((rdev - 0.1) / (rdev + 0.1)) : M_PI / 2;
        join_step = std::min(join_step, M_PI / 4);
        cos_arc_ = std::cos(join_step);
        sin_arc_ = std::sin(join_step);
        arc_r_ = r_ * 2 / (1 + std::cos(join_step / 2));
        cos_half_ = std::cos(M_PI / half_steps_);
        sin_half_ = std::sin(M_PI / half_steps_);
        // How far outside the kept box a piece of this stroke can still
        // reach into it, in device pixels.
        reach_ = rdev * std::max(s.join == LineJoin::Miter ? 4.0 : 1.0, s.cap == LineCap::Square ? M_SQRT2 : 1.0) + 2;
    }

    double reach() const { return reach_; }

    Vec to_pen(Point p) const { return {inv_.a * p.x + inv_.c * p.y, inv_.b * p.x + inv_.d * p.y}; }

    void flatten_cubic(Vec p0, Vec p1, Vec p2, Vec p3, int depth, std::vector<Vec>& out) const {
        const double d1 = std::fabs(cross(p1 - p0, p3 - p0)), d2 = std::fabs(cross(p2 - p0, p3 - p0));
        const double len = std::hypot(p3.x - p0.x, p3.y - p0.y);
        if (depth >= 16 || (d1 + d2) <= tol_ * std::max(len, 1e-300) * 0.75 ||
            (len == 0 && std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p0.x, p2.y - p0.y) <= tol_)) {
            out.push_back(p3);
            return;
        }
        const Vec ab = (p0 + p1) * 0.5, bc = (p1 + p2) * 0.5, cd = (p2 + p3) * 0.5;
        const Vec abc = (ab + bc) * 0.5, bcd = (bc + cd) * 0.5, m = (abc + bcd) * 0.5;
        flatten_cubic(p0, ab, abc, m, depth + 1, out);
        flatten_cubic(m, bcd, cd, p3, depth + 1, out);
    }

    // One subpath: its points in pen space (consecutive duplicates removed
    // here) and whether it is closed.
    void subpath(std::vector<Vec>& pts, bool closed, bool dashed) {
        dedupe(pts);
        if (closed && pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y)
            pts.pop_back();
        if (dashed)
            dash(pts, closed);
        else if (!outline(pts.data(), pts.size(), closed))
            polyline(pts.data(), pts.size(), closed, {1, 0});
    }

private:
    static void dedupe(std::vector<Vec>& pts) {
        pts.erase(std::unique(pts.begin(), pts.end(), [](Vec a, Vec b) { return a.x == b.x && a.y == b.y; }),
                  pts.end());
    }

    void emit(const std::vector<Vec>& poly) { emit(poly.data(), poly.size()); }

    void emit(const Vec* poly, size_t n) {
        if (n < 3) return;  // no area
        // To device pixels, oriented so that every piece winds the same way.
        dev_.resize(n);
        Point* d = dev_.data();
        for (size_t i = 0; i < n; ++i) d[i] = {lin_.a * poly[i].x + lin_.c * poly[i].y, lin_.b * poly[i].x + lin_.d * poly[i].y};
        double area = 0;
        for (size_t i = 0; i + 1 < n; ++i) area += d[i].x * d[i + 1].y - d[i + 1].x * d[i].y;
        area += d[n - 1].x * d[0].y - d[0].x * d[n - 1].y;
        if (!(area != 0)) return;
        // The closed outline edge by edge, backwards when it winds the
        // other way.
        if (area > 0) {
            for (size_t i = 0; i + 1 < n; ++i) sink_.line(d[i].x, d[i].y, d[i + 1].x, d[i + 1].y);
            sink_.line(d[n - 1].x, d[n - 1].y, d[0].x, d[0].y);
        } else {
            for (size_t i = n - 1; i > 0; --i) sink_.line(d[i].x, d[i].y, d[i - 1].x, d[i - 1].y);
            sink_.line(d[0].x, d[0].y, d[n - 1].x, d[n - 1].y);
        }
    }

    // Points of the arc around c (radius r_) from direction a to direction b
    // (unit vectors), the shorter way, excluding both ends; a reversal turns
    // the way a quarter turn back from `a` points. Steps of a fixed angle:
    // no trigonometry per corner.
    //
    // The points lie slightly outside the circle (radius arc_r_), so that the
    // polygon strays from it by the same tolerance on both sides; the steps
    // are then longer than those of points on the circle, and a dense line
    // whose every corner turns back (a noisy signal) draws two fewer edges
    // per corner. A turn within one step gets a single point on the circle,
    // halfway.
    void arc(Vec c, Vec a, Vec b, std::vector<Vec>& out) const {
        const double cr = cross(a, b);
        const double dir = cr > 0 ? 1.0 : -1.0;
        if (dot(a, b) >= cos_arc_) {
            const Vec m = unit(a + b);
            out.push_back({c.x + r_ * m.x, c.y + r_ * m.y});
            return;
        }
        const double sn = sin_arc_ * dir;
        Vec cur = a;
        for (int i = 0; i < 64; ++i) {
            if (dot(cur, b) >= cos_arc_ && dir * cross(cur, b) >= -1e-12) break;
            cur = {cur.x * cos_arc_ - cur.y * sn, cur.x * sn + cur.y * cos_arc_};
            out.push_back({c.x + arc_r_ * cur.x, c.y + arc_r_ * cur.y});
        }
    }

    // The outer edge of a join at v between the offsets n0 and n1 (unit
    // normals on the outer side, d the cosine of the turn), between its two
    // corner points: an arc, a miter point or nothing (bevel).
    void join_outer(Vec v, Vec n0, Vec n1, double d, std::vector<Vec>& out) const {
        switch (s_.join) {
        case LineJoin::Round:
            arc(v, n0, n1, out);
            break;
        case LineJoin::Miter:
            // Within the limit of 4 (miter length over stroke width) the
            // corner is pointed; beyond it, bevelled.
            if (1 + d > 0 && (1 + d) / 2 >= 1.0 / 16) out.push_back(v + (n0 + n1) * (r_ / (1 + d)));
            break;
        case LineJoin::Bevel:
            break;
        }
    }

    // Half a turn clockwise (in the y-down sense of negative angles) from a.
    void half_arc(Vec c, Vec a, std::vector<Vec>& out) const {
        Vec cur = a;
        for (int i = 1; i < half_steps_; ++i) {
            cur = {cur.x * cos_half_ + cur.y * sin_half_, -cur.x * sin_half_ + cur.y * cos_half_};
            out.push_back({c.x + r_ * cur.x, c.y + r_ * cur.y});
        }
    }

    Vec device(Vec v) const { return {lin_.a * v.x + lin_.c * v.y, lin_.b * v.x + lin_.d * v.y}; }

    // Whether a piece around device points p (and q) can reach the kept box.
    bool near(Vec p) const {
        return p.x + reach_ >= keep_.x0 && p.x - reach_ <= keep_.x1 && p.y + reach_ >= keep_.y0 &&
               p.y - reach_ <= keep_.y1;
    }
    bool near(Vec p, Vec q) const {
        return std::max(p.x, q.x) + reach_ >= keep_.x0 && std::min(p.x, q.x) - reach_ <= keep_.x1 &&
               std::max(p.y, q.y) + reach_ >= keep_.y0 && std::min(p.y, q.y) - reach_ <= keep_.y1;
    }

    void cap(Vec p, Vec u, bool at_start) {
        if (s_.cap == LineCap::Butt) return;
        const Vec dir = at_start ? u * -1.0 : u;  // pointing out of the line
        const Vec n{-dir.y, dir.x};
        poly_.clear();
        if (s_.cap == LineCap::Square) {
            poly_ = {p + n * r_, p + n * r_ + dir * r_, p - n * r_ + dir * r_, p - n * r_};
        } else {
            poly_.push_back(p + n * r_);
            half_arc(p, n, poly_);
            poly_.push_back(p - n * r_);
        }
        emit(poly_);
    }

    void join(Vec v, Vec u0, Vec u1) {
        const double c = cross(u0, u1), d = dot(u0, u1);
        if (c == 0 && d > 0) return;  // straight on
        const double side = c > 0 ? -1.0 : 1.0;
        const Vec n0 = Vec{-u0.y, u0.x} * side, n1 = Vec{-u1.y, u1.x} * side;
        const Vec p0 = v + n0 * r_, p1 = v + n1 * r_;
        poly_.clear();
        poly_.push_back(v);
        poly_.push_back(p0);
        join_outer(v, n0, n1, d, poly_);
        poly_.push_back(p1);
        emit(poly_);
    }

    // An open or closed polyline without repeated points. A lone point draws
    // its caps around `hint` (a round dot or a square).
    void polyline(const Vec* p, size_t n, bool closed, Vec hint) {
        if (n == 0) return;
        if (n == 1) {
            if (s_.cap == LineCap::Butt || !near(device(p[0]))) return;
            cap(p[0], hint, true);
            cap(p[0], hint, false);
            return;
        }
        // Pieces that cannot reach the kept box (a band of a long line) are
        // left out: the rest of the outline is the same with or without them.
        const size_t segs = closed ? n : n - 1;
        Vec first_u{}, prev_u{};
        Vec da = device(p[0]);
        const Vec d0 = da;
        for (size_t i = 0; i < segs; ++i) {
            const Vec a = p[i], b = p[i + 1 < n ? i + 1 : 0];  // no division per segment
            const Vec db = device(b);
            const Vec u = unit(b - a);
            // A gentle corner whose join is a plain bevel (a round join too
            // small for any arc point) rides along with the segment's quad as
            // a fifth corner: the wedge lies inside the quad's start and the
            // previous quad, and one polygon costs fewer edges than two.
            bool merged = false;
            if (i > 0) {
                const double d = dot(prev_u, u);
                merged = d > 0 && (s_.join == LineJoin::Bevel || (s_.join == LineJoin::Round && d >= cos_step_));
            }
            if (near(da, db)) {
                const Vec nr{-u.y * r_, u.x * r_};
                if (merged) {
                    const double side = cross(prev_u, u) > 0 ? -1.0 : 1.0;
                    const Vec outer = a + Vec{-prev_u.y, prev_u.x} * (side * r_);
                    if (side > 0)
                        poly_ = {outer, a + nr, b + nr, b - nr, a - nr};
                    else
                        poly_ = {a + nr, b + nr, b - nr, a - nr, outer};
                } else {
                    poly_ = {a + nr, b + nr, b - nr, a - nr};
                }
                emit(poly_);
            }
            if (i == 0)
                first_u = u;
            else if (!merged && near(da))
                join(a, prev_u, u);
            prev_u = u;
            da = db;
        }
        if (closed) {
            if (near(d0)) join(p[0], prev_u, first_u);
        } else {
            if (near(d0)) cap(p[0], first_u, true);
            if (near(da)) cap(p[n - 1], prev_u, false);
        }
    }

    // A solid polyline all of whose pieces are drawn, as one outline per
    // side instead of a polygon per piece: the side of each segment's quad
    // runs on into the next, the outer side of a corner takes the join's
    // outer edge (arc, miter point or bevel), the inner side passes through
    // the corner point, and the caps close the ends. Summed edge by edge this
    // is the quads, wedges and caps the pieces give (the edges they share
    // cancel), so the coverage is theirs, with far fewer edges crossing the
    // stroke. Joins and caps out of reach of the
    // kept box come along (they change nothing in it). False (nothing drawn)
    // when a segment is out of reach: the pieces leave such parts out.
    bool outline(const Vec* p, size_t n, bool closed) {
        if (n < 2) return false;
        const size_t segs = closed ? n : n - 1;
        {
            Vec da = device(p[0]);
            const Vec d0 = da;
            for (size_t i = 0; i < segs; ++i) {
                const Vec db = i + 1 < n ? device(p[i + 1]) : d0;
                if (!near(da, db)) return false;
                da = db;
            }
        }
        plus_.clear();
        minus_.clear();
        Vec first_u{}, prev_u{};
        for (size_t i = 0; i < segs; ++i) {
            const Vec a = p[i], b = p[i + 1 < n ? i + 1 : 0];  // no division per segment
            const Vec u = unit(b - a);
            const Vec nr{-u.y * r_, u.x * r_};
            if (i == 0)
                first_u = u;
            else
                corner(a, prev_u, u, true);
            plus_.push_back(a + nr);
            plus_.push_back(b + nr);
            minus_.push_back(a - nr);
            minus_.push_back(b - nr);
            prev_u = u;
        }
        const double det = lin_.a * lin_.d - lin_.b * lin_.c;
        const bool flip = det > 0;  // the quads' own order winds negatively then
        if (closed) {
            corner(p[0], prev_u, first_u, false);
            loop(plus_.data(), plus_.size(), flip, true);
            loop(minus_.data(), minus_.size(), !flip, true);
            return true;
        }
        // Open: the + side forward, the end cap, the - side backward, the
        // start cap. The caps' points go on the ends of the + chain.
        const size_t ends = plus_.size();
        cap_points(p[n - 1], prev_u, false, plus_);
        loop(plus_.data(), plus_.size(), flip, false);
        Vec from = device(plus_.back()), to = device(minus_.back());
        edge(from, to, flip);
        loop(minus_.data(), minus_.size(), !flip, false);
        plus_.resize(ends);
        cap_points(p[0], first_u, true, plus_);
        from = device(minus_.front());
        for (size_t i = ends; i < plus_.size(); ++i) {
            to = device(plus_[i]);
            edge(from, to, flip);
            from = to;
        }
        edge(from, device(plus_.front()), flip);
        return true;
    }

    // The corner at v from direction u0 to u1 on both side chains.
    void corner(Vec v, Vec u0, Vec u1, bool inner_merge) {
        const double c = cross(u0, u1), d = dot(u0, u1);
        if (c == 0 && d > 0) return;  // straight on: the sides run on
        const double side = c > 0 ? -1.0 : 1.0;
        const Vec n0 = Vec{-u0.y, u0.x} * side, n1 = Vec{-u1.y, u1.x} * side;
        std::vector<Vec>& outer = side > 0 ? plus_ : minus_;
        std::vector<Vec>& inner = side > 0 ? minus_ : plus_;
        // A gentle corner whose join is a plain bevel rides along with the
        // segment's quad as its fifth corner (polyline() does the same): the
        // inner side then runs across to the outer corner of the previous
        // segment's end.
        if (inner_merge && d > 0 && (s_.join == LineJoin::Bevel || (s_.join == LineJoin::Round && d >= cos_step_))) {
            inner.push_back(v + n0 * r_);
            return;
        }
        inner.push_back(v);
        join_outer(v, n0, n1, d, outer);
    }

    // The points a cap adds between the two sides (none for a butt cap),
    // from the + side round to the - side at the end, the other way at the
    // start, as cap() lays them out.
    void cap_points(Vec p, Vec u, bool at_start, std::vector<Vec>& out) const {
        if (s_.cap == LineCap::Butt) return;
        const Vec dir = at_start ? u * -1.0 : u;
        const Vec n{-dir.y, dir.x};
        if (s_.cap == LineCap::Square) {
            out.push_back(p + n * r_ + dir * r_);
            out.push_back(p - n * r_ + dir * r_);
        } else {
            half_arc(p, n, out);
        }
    }

    void edge(Vec a, Vec b, bool flip) {
        if (flip)
            sink_.line(b.x, b.y, a.x, a.y);
        else
            sink_.line(a.x, a.y, b.x, b.y);
    }

    // A chain of pen points (closed or not) as device edges, each reversed
    // when `flip`.
    void loop(const Vec* q, size_t m, bool flip, bool closed) {
        if (m < 2) return;
        Vec prev = device(q[0]);
        const Vec first = prev;
        for (size_t i = 1; i < m; ++i) {
            const Vec cur = device(q[i]);
            edge(prev, cur, flip);
            prev = cur;
        }
        if (closed) edge(prev, first, flip);
    }

    void dash(std::vector<Vec>& pts, bool closed) {
        if (closed && !pts.empty()) pts.push_back(pts.front());
        const std::vector<double>& pat = *s_.dash;
        size_t k = 0;
        double left = pat[0];  // of the current dash entry
        bool on = true;
        if (dash_offset_ > 0) {
            double period = 0;
            for (double d : pat) period += d;
            double skip = std::fmod(dash_offset_, period);
            while (skip >= left) {
                skip -= left;
                k = (k + 1) % pat.size();
                left = pat[k];
                on = !on;
            }
            left -= skip;
        }
        std::vector<Vec> cur;
        if (pts.size() == 1) {
            polyline(pts.data(), 1, false, {1, 0});
            return;
        }
        cur.push_back(pts[0]);
        for (size_t i = 1; i < pts.size(); ++i) {
            Vec a = pts[i - 1];
            const Vec b = pts[i];
            const Vec e = b - a;
            double len = std::hypot(e.x, e.y);
            const Vec u = e * (1 / len);
            while (len > 0) {
                if (left >= len) {
                    left -= len;
                    if (on) cur.push_back(b);
                    len = 0;
                } else {
                    const Vec m = a + u * left;
                    len -= left;
                    a = m;
                    if (on) {
                        cur.push_back(m);
                        dedupe(cur);
                        polyline(cur.data(), cur.size(), false, u);
                    }
                    cur.clear();
                    on = !on;
                    k = (k + 1) % pat.size();
                    left = pat[k];
                    if (on) cur.push_back(m);
                    // Zero-length entries: a dash of no length is a dot
                    // under round or square caps.
                    while (left == 0) {
                        if (on) polyline(&m, 1, false, u);
                        cur.clear();
                        on = !on;
                        k = (k + 1) % pat.size();
                        left = pat[k];
                        if (on) cur.push_back(m);
                    }
                }
            }
        }
        if (on && !cur.empty()) {
            dedupe(cur);
            const Vec last = pts.back() - pts[pts.size() - 2];
            const double l = std::hypot(last.x, last.y);
            polyline(cur.data(), cur.size(), false, l > 0 ? last * (1 / l) : Vec{1, 0});
        }
    }

    const RasterStroke& s_;
    double r_;
    double dash_offset_;
    Transform lin_, inv_;
    DeviceBox keep_;
    CoverageRasterizer& sink_;
    double cos_step_ = 1, sin_step_ = 0, cos_half_ = 1, sin_half_ = 0, reach_ = 0;
    double cos_arc_ = 1, sin_arc_ = 0, arc_r_ = 0;  // the steps of join arcs and their radius
    int half_steps_ = 2;
    double tol_ = 0.1;
    double arc_step_ = 0.5;
    std::vector<Vec> poly_;
    std::vector<Vec> plus_, minus_;
    std::vector<Point> dev_;
};

}  // namespace

void stroke_polygons(const DevicePath& path, double dx, double dy, const RasterStroke& stroke, double width,
                     bool dashed, double dash_offset, const Transform& lin, const DeviceBox& keep,
                     CoverageRasterizer& sink) {
    Stroker st(stroke, width, dash_offset, lin, keep, sink);
    std::vector<Vec> pts;
    bool closed = false;
    size_t pi = 0;
    auto dev = [&](size_t i) { return Point{path.points[i].x + dx, path.points[i].y + dy}; };
    auto flush = [&] {
        if (!pts.empty()) st.subpath(pts, closed, dashed);
        pts.clear();
        closed = false;
    };
    // A solid stroke is cut where it runs out of reach of the kept box: a
    // segment (or curve) whose box is that far off cannot change a pixel in
    // it, and the caps and joins at its ends are as far off. Dashed strokes
    // keep every segment for the phase of their pattern.
    const double reach = st.reach();
    auto near = [&](std::initializer_list<Point> ps) {
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const Point& p : ps) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        return dashed || (x1 + reach >= keep.x0 && x0 - reach <= keep.x1 && y1 + reach >= keep.y0 &&
                          y0 - reach <= keep.y1);
    };
    Point last{}, start{};
    bool cut = false;  // the current subpath lost a piece
    auto open_run = [&](const Point& p) {
        if (pts.empty()) pts.push_back(st.to_pen(p));
    };
    RunWalk runs(path);
    auto far = [&](const DevicePath::Chunk& c) {
        return !near({Point{c.bounds.x0 + dx, c.bounds.y0 + dy}, Point{c.bounds.x1 + dx, c.bounds.y1 + dy}});
    };
    for (size_t vi = 0; vi < path.verbs.size(); ++vi) {
        // Runs of line-tos that cannot reach the box at all are stepped over
        // whole: a cut, as for each of their segments.
        const DevicePath::Chunk* c = dashed ? nullptr : runs.skippable(vi, far);
        if (c) {
            cut = true;
            flush();
            last = dev(c->point_end - 1);
            pi = c->point_end;
            vi = c->verb_end - 1;
            continue;
        }
        switch (path.verbs[vi]) {
        case PathVerb::MoveTo:
            flush();
            cut = false;
            start = last = dev(pi);
            pts.push_back(st.to_pen(last));
            pi += 1;
            break;
        case PathVerb::LineTo: {
            const Point q = dev(pi);
            if (near({last, q})) {
                open_run(last);
                pts.push_back(st.to_pen(q));
            } else {
                cut = true;
                flush();
            }
            last = q;
            pi += 1;
            break;
        }
        case PathVerb::CurveTo: {
            const Point c1 = dev(pi), c2 = dev(pi + 1), e = dev(pi + 2);
            if (near({last, c1, c2, e})) {
                open_run(last);
                st.flatten_cubic(pts.back(), st.to_pen(c1), st.to_pen(c2), st.to_pen(e), 0, pts);
            } else {
                cut = true;
                flush();
            }
            last = e;
            pi += 3;
            break;
        }
        case PathVerb::Close:
            if (!cut) {
                closed = true;
            } else if (near({last, start})) {
                open_run(last);
                pts.push_back(st.to_pen(start));
            }
            flush();
            last = start;
            break;
        case PathVerb::QuadTo:
            break;
        }
    }
    flush();
}

}  // namespace qb::raster
