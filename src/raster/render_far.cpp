/*
 * Cuts device-space paths down to a box before they are drawn. flatten turns each subpath into a
 * polyline, subdividing a cubic with split_cubic only where its control hull meets the box and
 * using the chord elsewhere. clip_for_fill runs each polyline through four Sutherland-Hodgman
 * passes and writes what is left as closed polygons with their bounds. clip_for_stroke clips each
 * segment by Liang-Barsky and joins the inside parts into StrokePieces, tracking the user-space
 * distance along the subpath so that each piece carries its dash phase.
 */
#include "raster/render_far.hpp"

#include <algorithm>
#include <cmath>

namespace qb::raster {

// Splits a cubic at its middle (de Casteljau) into two halves.
void split_cubic(const Point (&c)[4], Point (&left)[4], Point (&right)[4]) {
    auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    const Point ab = mid(c[0], c[1]), bc = mid(c[1], c[2]), cd = mid(c[2], c[3]);
    const Point abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    left[0] = c[0], left[1] = ab, left[2] = abc, left[3] = m;
    right[0] = m, right[1] = bcd, right[2] = cd, right[3] = c[3];
}

namespace {

// One flattened subpath: its device points, already moved by (dx, dy), and whether a Close verb
// ended it.
struct Subpath {
    std::vector<Point> pts;
    bool closed = false;
};

DeviceBox hull(const Point* p, int n) {
    DeviceBox b{p[0].x, p[0].y, p[0].x, p[0].y};
    for (int i = 1; i < n; ++i) {
        b.x0 = std::min(b.x0, p[i].x);
        b.y0 = std::min(b.y0, p[i].y);
        b.x1 = std::max(b.x1, p[i].x);
        b.y1 = std::max(b.y1, p[i].y);
    }
    return b;
}

// Flattens a cubic to within about a tenth of a pixel where it can matter;
// parts whose control hull misses `keep` become their chord.
void flatten_cubic(const Point (&c)[4], const DeviceBox& keep, int depth, std::vector<Point>& out) {
    const DeviceBox h = hull(c, 4);
    // Sum of the x and y distances from p to the chord's point at parameter t, a cheap measure of
    // how far a control point strays from the chord.
    auto dev = [](Point p, Point a, Point b, double t) {
        const double x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
        return std::fabs(p.x - x) + std::fabs(p.y - y);
    };
    // Flat when the two inner control points are within 0.1 in total of the chord's thirds;
    // controls 0.04 and 0.05 off give 0.09, so the cubic becomes one segment.
    const bool flat = dev(c[1], c[0], c[3], 1.0 / 3) + dev(c[2], c[0], c[3], 2.0 / 3) < 0.1;
    // Only the end point is appended, since the start is already the last point of out; depth 18
    // caps one cubic at 2^18 segments.
    if (depth >= 18 || flat || !h.touches(keep)) {
        out.push_back(c[3]);
        return;
    }
    Point left[4], right[4];
    split_cubic(c, left, right);
    flatten_cubic(left, keep, depth + 1, out);
    flatten_cubic(right, keep, depth + 1, out);
}

// Walks verbs and points in step: MoveTo and LineTo take one point, CurveTo three, Close none. A
// LineTo, CurveTo or Close reads subs.back(), so it must follow a MoveTo.
std::vector<Subpath> flatten(const DevicePath& p, double dx, double dy, const DeviceBox& keep) {
    std::vector<Subpath> subs;
    size_t pi = 0;
    auto at = [&](size_t i) { return Point{p.points[i].x + dx, p.points[i].y + dy}; };
    for (PathVerb v : p.verbs) {
        switch (v) {
        case PathVerb::MoveTo:
            subs.push_back({{at(pi)}, false});
            pi += 1;
            break;
        case PathVerb::LineTo:
            subs.back().pts.push_back(at(pi));
            pi += 1;
            break;
        case PathVerb::CurveTo: {
            const Point c[4] = {subs.back().pts.back(), at(pi), at(pi + 1), at(pi + 2)};
            flatten_cubic(c, keep, 0, subs.back().pts);
            pi += 3;
            break;
        }
        case PathVerb::Close:
            subs.back().closed = true;
            break;
        case PathVerb::QuadTo:
            break;
        }
    }
    return subs;
}

bool all_finite(const std::vector<Point>& pts) {
    return std::all_of(pts.begin(), pts.end(),
                       [](const Point& q) { return std::isfinite(q.x) && std::isfinite(q.y); });
}

// One side of Sutherland-Hodgman: keeps the part of the closed polygon on the
// inner side of an axis-aligned line. Clipping a polygon to a box this way
// keeps the winding number of every point inside the box, so both fill rules
// give the same coverage there.
template <class Inside, class Cross>
void clip_side(const std::vector<Point>& in, std::vector<Point>& out, Inside inside, Cross cross) {
    // Walks each edge prev -> p, starting with the closing edge from the last point to the first;
    // an edge crossing the line adds the crossing, and an inside end is kept. Square
    // (-1,0),(1,0),(1,1),(-1,1) clipped to x >= 0 gives (0,0),(1,0),(1,1),(0,1).
    out.clear();
    if (in.empty()) return;
    Point prev = in.back();
    bool prev_in = inside(prev);
    for (const Point& p : in) {
        const bool cur_in = inside(p);
        if (cur_in != prev_in) out.push_back(cross(prev, p));
        if (cur_in) out.push_back(p);
        prev = p;
        prev_in = cur_in;
    }
}

// The passes alternate between poly and tmp so the result ends back in poly. The crossing lambdas
// divide by b.x - a.x or b.y - a.y, which is nonzero because they run only for edges whose ends
// lie on opposite sides.
void clip_polygon(std::vector<Point>& poly, const DeviceBox& r) {
    std::vector<Point> tmp;
    auto at_x = [](Point a, Point b, double x) {
        const double t = (x - a.x) / (b.x - a.x);
        return Point{x, a.y + (b.y - a.y) * t};
    };
    auto at_y = [](Point a, Point b, double y) {
        const double t = (y - a.y) / (b.y - a.y);
        return Point{a.x + (b.x - a.x) * t, y};
    };
    clip_side(poly, tmp, [&](Point p) { return p.x >= r.x0; }, [&](Point a, Point b) { return at_x(a, b, r.x0); });
    clip_side(tmp, poly, [&](Point p) { return p.x <= r.x1; }, [&](Point a, Point b) { return at_x(a, b, r.x1); });
    clip_side(poly, tmp, [&](Point p) { return p.y >= r.y0; }, [&](Point a, Point b) { return at_y(a, b, r.y0); });
    clip_side(tmp, poly, [&](Point p) { return p.y <= r.y1; }, [&](Point a, Point b) { return at_y(a, b, r.y1); });
}

// Liang-Barsky: the part of segment a-b inside r, if any, as parameters and
// end points. An end on the box's boundary gets that boundary's coordinate
// exactly and its other coordinate clamped into the box: with ends 1e30 pixels
// apart, interpolation alone would land it anywhere.
struct SegmentClip {
    double t0 = 0, t1 = 1;
    Point p0, p1;
};

bool clip_segment(Point a, Point b, const DeviceBox& r, SegmentClip& out) {
    double t0 = 0, t1 = 1;
    int side0 = -1, side1 = -1;
    // p and q give the left, right, top and bottom sides in order; the point at parameter t is
    // inside side i when p[i] * t <= q[i].
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Negative p enters through the side and raises t0, positive p leaves and lowers t1; side0
        // and side1 record which side set each. For a = (-10,5), b = (10,5) in [0,100] x [0,10],
        // the left side gives t0 = 0.5 and p0 = (0,5), while the right side's 5.5 exceeds t1, so
        // p1 stays b.
        if (p[i] < 0) {
            if (t > t1) return false;
            if (t > t0) {
                t0 = t;
                side0 = i;
            }
        } else {
            if (t < t0) return false;
            if (t < t1) {
                t1 = t;
                side1 = i;
            }
        }
    }
    if (!(t0 <= t1)) return false;
    auto point = [&](double t, int side, Point end) {
        if (side < 0) return end;
        Point c{a.x + dx * t, a.y + dy * t};
        c.x = std::clamp(c.x, r.x0, r.x1);
        c.y = std::clamp(c.y, r.y0, r.y1);
        const double edge[4] = {r.x0, r.x1, r.y0, r.y1};
        if (side < 2)
            c.x = edge[side];
        else
            c.y = edge[side];
        return c;
    };
    out.t0 = t0;
    out.t1 = t1;
    out.p0 = point(t0, side0, a);
    out.p1 = point(t1, side1, b);
    return true;
}

}  // namespace

// The path as closed polygons clipped to `r`, for fills and clip masks.
bool clip_for_fill(const DevicePath& p, double dx, double dy, const DeviceBox& r, DevicePath& out) {
    out.clear();
    for (Subpath& s : flatten(p, dx, dy, r)) {
        clip_polygon(s.pts, r);
        // Fewer than three points enclose no area. Every subpath is written closed, Close verb or
        // not, as a fill closes it anyway.
        if (s.pts.size() < 3 || !all_finite(s.pts)) continue;
        out.verbs.push_back(PathVerb::MoveTo);
        out.points.push_back(s.pts[0]);
        for (size_t i = 1; i < s.pts.size(); ++i) {
            out.verbs.push_back(PathVerb::LineTo);
            out.points.push_back(s.pts[i]);
        }
        out.verbs.push_back(PathVerb::Close);
    }
    if (out.points.empty()) return false;
    DeviceBox b{out.points[0].x, out.points[0].y, out.points[0].x, out.points[0].y};
    for (const Point& q : out.points) {
        b.x0 = std::min(b.x0, q.x);
        b.y0 = std::min(b.y0, q.y);
        b.x1 = std::max(b.x1, q.x);
        b.y1 = std::max(b.y1, q.y);
    }
    out.bounds = b;
    return true;
}

std::vector<StrokePiece> clip_for_stroke(const DevicePath& p, double dx, double dy, const DeviceBox& r,
                                         const Transform& lin) {
    // user_len maps a device step back through the inverse of lin's 2x2 part (adjugate over det)
    // and measures it, so with lin scaling by 2 a 10-pixel step counts 5.
    const double det = lin.a * lin.d - lin.b * lin.c;
    auto user_len = [&](Point a, Point b) {
        const double vx = b.x - a.x, vy = b.y - a.y;
        return std::hypot((lin.d * vx - lin.c * vy) / det, (-lin.b * vx + lin.a * vy) / det);
    };
    std::vector<StrokePiece> pieces;
    double along = 0;
    for (Subpath& s : flatten(p, dx, dy, r)) {
        if (!all_finite(s.pts)) continue;
        if (s.closed) s.pts.push_back(s.pts.front());
        along = 0;  // dashes restart with every subpath
        // cut records whether any part of this subpath was dropped; only an uncut closed subpath
        // may stay closed.
        bool cut = false;
        const size_t first_piece = pieces.size();
        StrokePiece cur;
        auto flush = [&] {
            if (cur.pts.size() >= 2) pieces.push_back(std::move(cur));
            cur = StrokePiece{};
        };
        for (size_t i = 1; i < s.pts.size(); ++i) {
            const Point a = s.pts[i - 1], b = s.pts[i];
            const double len = user_len(a, b);
            SegmentClip sc;
            if (!clip_segment(a, b, r, sc)) {
                cut = true;
                flush();
            } else {
                const double t0 = sc.t0, t1 = sc.t1;
                const Point ca = sc.p0, cb = sc.p1;
                // A piece starts where a segment enters through a side, or when none is open; its
                // start is the distance to the entry point, so along 30, len 10 and t0 0.25 give
                // 32.5.
                if (t0 > 0 || cur.pts.empty()) {
                    if (t0 > 0) cut = true;
                    flush();
                    cur.pts.push_back(ca);
                    cur.start = along + len * t0;
                }
                cur.pts.push_back(cb);
                if (t1 < 1) {
                    cut = true;
                    flush();
                }
            }
            along += len;
        }
        flush();
        // Nothing was cut and one piece came out: the repeated first point is dropped and the
        // piece is marked closed, so it is drawn as a closed polyline.
        if (s.closed && !cut && pieces.size() == first_piece + 1) {
            pieces.back().pts.pop_back();
            pieces.back().closed = true;
        }
    }
    return pieces;
}

}  // namespace qb::raster
