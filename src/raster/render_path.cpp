#include "raster/render_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/envelope.hpp"
#include "raster/pixel_ops.hpp"
#include "raster/render_cache.hpp"
#include "raster/render_far.hpp"
#include "raster/render_paint.hpp"
#include "raster/stroke.hpp"

namespace qb::raster {

namespace {

// Device coordinates within this distance of the tile are handed to cairo as
// they are; farther geometry is clipped first. cairo's 24.8 fixed point holds
// about 8.4 million pixels, and a stroke outline may reach 4 half-widths past
// its path.
constexpr double kSafeReach = 2097152.0;
// Widest half stroke (device pixels) given to cairo; wider strokes cover any
// tile completely long before that, so they are narrowed to it.
constexpr double kMaxHalfWidth = 500000.0;
// More dash segments than this over one path would take cairo practically
// forever; such a pattern is far below pixel size and is stroked solid.
constexpr double kMaxDashes = 1e6;

DeviceBox tile_box(const RenderTarget& t) { return {0, 0, double(t.width), double(t.height)}; }

DeviceBox shifted(const DeviceBox& b, double dx, double dy) { return {b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy}; }

bool within_reach(const RenderTarget& t, const DeviceBox& b) {
    return b.x0 >= -kSafeReach && b.y0 >= -kSafeReach && b.x1 <= t.width + kSafeReach &&
           b.y1 <= t.height + kSafeReach;
}

void set_color(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void append_to_cairo(cairo_t* cr, const DevicePath& p, double dx, double dy) {
    size_t pi = 0;
    for (PathVerb v : p.verbs) {
        switch (v) {
        case PathVerb::MoveTo:
            cairo_move_to(cr, p.points[pi].x + dx, p.points[pi].y + dy);
            pi += 1;
            break;
        case PathVerb::LineTo:
            cairo_line_to(cr, p.points[pi].x + dx, p.points[pi].y + dy);
            pi += 1;
            break;
        case PathVerb::CurveTo:
            cairo_curve_to(cr, p.points[pi].x + dx, p.points[pi].y + dy, p.points[pi + 1].x + dx,
                           p.points[pi + 1].y + dy, p.points[pi + 2].x + dx, p.points[pi + 2].y + dy);
            pi += 3;
            break;
        case PathVerb::Close:
            cairo_close_path(cr);
            break;
        case PathVerb::QuadTo:
            break;  // never stored in a DevicePath
        }
    }
}

void append_piece(cairo_t* cr, const StrokePiece& piece) {
    cairo_move_to(cr, piece.pts[0].x, piece.pts[0].y);
    for (size_t i = 1; i < piece.pts.size(); ++i) cairo_line_to(cr, piece.pts[i].x, piece.pts[i].y);
    if (piece.closed) cairo_close_path(cr);
}

// Length of the path's control polygon in device pixels: an upper bound of
// its drawn length.
double polygon_length(const DevicePath& p) {
    double len = 0;
    size_t pi = 0;
    Point last{}, start{};
    for (PathVerb v : p.verbs) {
        const int n = v == PathVerb::CurveTo ? 3 : (v == PathVerb::Close ? 0 : 1);
        if (v == PathVerb::MoveTo) {
            last = start = p.points[pi];
        } else if (v == PathVerb::Close) {
            len += std::hypot(start.x - last.x, start.y - last.y);
            last = start;
        } else {
            for (int k = 0; k < n; ++k) {
                len += std::hypot(p.points[pi + k].x - last.x, p.points[pi + k].y - last.y);
                last = p.points[pi + k];
            }
        }
        pi += n;
    }
    return len;
}


// ---- scan conversion into the draw surface ----

// The pixels a device box may touch, within the clip box and the surface.
PixelBox pixels_of(const RenderTarget& t, const DeviceBox& b) {
    auto lo = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); };
    auto hi = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9, 1e9))); };
    return PixelBox{lo(b.x0), lo(b.y0), hi(b.x1) + 1, hi(b.y1) + 1}.intersect(t.clip_box).intersect(t.surface.box());
}

// Shapes covering more pixels than this are scan-converted in horizontal
// strips, each of them from all the edges, to keep the coverage grid small.
constexpr int64_t kMaxCells = int64_t{1} << 22;

template <class F>
void by_strips(const PixelBox& box, F&& f) {
    const int64_t width = box.x1 - box.x0;
    const int rows = static_cast<int>(std::max<int64_t>(16, kMaxCells / std::max<int64_t>(1, width)));
    for (int y = box.y0; y < box.y1; y += rows) f(PixelBox{box.x0, y, box.x1, std::min(box.y1, y + rows)});
}

DeviceBox keep_of(const PixelBox& b) { return {double(b.x0), double(b.y0), double(b.x1), double(b.y1)}; }

void flatten_edges(CoverageRasterizer& r, const Point (&c)[4], int depth) {
    const double d1 = std::fabs((c[1].x - c[0].x) * (c[3].y - c[0].y) - (c[1].y - c[0].y) * (c[3].x - c[0].x));
    const double d2 = std::fabs((c[2].x - c[0].x) * (c[3].y - c[0].y) - (c[2].y - c[0].y) * (c[3].x - c[0].x));
    const double len = std::fabs(c[3].x - c[0].x) + std::fabs(c[3].y - c[0].y);
    const double hull = std::fabs(c[1].x - c[0].x) + std::fabs(c[1].y - c[0].y) + std::fabs(c[2].x - c[3].x) +
                        std::fabs(c[2].y - c[3].y);
    if (depth >= 16 || (d1 + d2) <= 0.075 * len || hull <= 0.05) {
        r.line(c[0].x, c[0].y, c[3].x, c[3].y);
        return;
    }
    Point left[4], right[4];
    split_cubic(c, left, right);
    flatten_edges(r, left, depth + 1);
    flatten_edges(r, right, depth + 1);
}

// Every subpath of `p` moved by (dx, dy), closed, as edges. Runs of line-tos
// entirely above or below rows [y0, y1) change nothing there and are stepped
// over.
void path_edges(CoverageRasterizer& r, const DevicePath& p, double dx, double dy, double y0 = -INFINITY,
                double y1 = INFINITY) {
    size_t pi = 0;
    Point start{}, last{};
    bool open = false;
    auto at = [&](size_t i) { return Point{p.points[i].x + dx, p.points[i].y + dy}; };
    RunWalk runs(p);
    auto off_rows = [&](const DevicePath::Chunk& c) { return c.bounds.y1 + dy < y0 || c.bounds.y0 + dy > y1; };
    for (size_t vi = 0; vi < p.verbs.size(); ++vi) {
        if (const DevicePath::Chunk* c = runs.skippable(vi, off_rows)) {
            last = at(c->point_end - 1);
            pi = c->point_end;
            vi = c->verb_end - 1;
            continue;
        }
        switch (p.verbs[vi]) {
        case PathVerb::MoveTo:
            if (open) r.line(last.x, last.y, start.x, start.y);
            start = last = at(pi);
            open = true;
            pi += 1;
            break;
        case PathVerb::LineTo: {
            const Point q = at(pi);
            r.line(last.x, last.y, q.x, q.y);
            last = q;
            pi += 1;
            break;
        }
        case PathVerb::CurveTo: {
            const Point c[4] = {last, at(pi), at(pi + 1), at(pi + 2)};
            flatten_edges(r, c, 0);
            last = c[3];
            pi += 3;
            break;
        }
        case PathVerb::Close:
            r.line(last.x, last.y, start.x, start.y);
            last = start;
            break;
        case PathVerb::QuadTo:
            break;
        }
    }
    if (open) r.line(last.x, last.y, start.x, start.y);
}

// Source-over of a solid colour through the rasterizer's coverage (times the
// clip mask) onto the draw surface.
void composite(RenderTarget& t, bool even_odd, Color c) {
    const uint32_t pa = c.a, pr = mul255(c.r, pa), pg = mul255(c.g, pa), pb = mul255(c.b, pa);
    const uint32_t solid = (pa << 24) | (pr << 16) | (pg << 8) | pb;
    const ClipMask::Rows* mask = t.clip_mask ? &t.clip_mask->rows() : nullptr;
    const DrawSurface& s = t.surface;
    t.coverage.sweep(even_odd, [&](int y, int x, const uint8_t* cov, int n) {
        uint32_t* row = s.row(y) + x;
        if (mask) {
            const uint8_t* m = mask->row(y) + x;
            for (int i = 0; i < n; ++i) {
                const uint32_t a = mul255(cov[i], m[i]);
                if (a) row[i] = blend(row[i], solid, a);
            }
        } else if (pa == 255) {
            for (int i = 0; i < n; ++i) {
                const uint32_t a = cov[i];
                if (a == 255)
                    row[i] = solid;
                else if (a)
                    row[i] = blend(row[i], solid, a);
            }
        } else {
            for (int i = 0; i < n; ++i)
                if (cov[i]) row[i] = blend(row[i], solid, cov[i]);
        }
    });
}

// A rectangle edge this close to a pixel boundary covers at most 255/2048 of
// a coverage step of the pixels beside it (and a corner pixel inside at
// least (1 - 1/2048)^2): its coverage mask would hold only 0 and 255, which
// is what the pixel box gives. Clip rectangles in points land this close to
// whole pixels after the 32-bit conversion (34.56 pt at 200 dpi is
// 96.0000038 px).
constexpr double kOnPixel = 1.0 / 2048;

// Whether a device path is one axis-aligned rectangle: four corners (the
// first repeated at the end or not), joined by horizontal and vertical edges.
bool axis_rectangle(const DevicePath& p) {
    size_t n = p.points.size();
    const std::vector<PathVerb>& v = p.verbs;
    if (v.size() < 4 || v[0] != PathVerb::MoveTo) return false;
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] == PathVerb::Close) {
            if (i + 1 != v.size()) return false;
        } else if (v[i] != PathVerb::LineTo) {
            return false;
        }
    }
    if (n == 5 && p.points[4].x == p.points[0].x && p.points[4].y == p.points[0].y) n = 4;
    if (n != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const Point& a = p.points[i];
        const Point& b = p.points[(i + 1) % 4];
        if (a.x != b.x && a.y != b.y) return false;
    }
    return true;
}

// A device path that is an axis-aligned rectangle on whole pixels.
std::optional<PixelBox> pixel_rectangle(const DevicePath& p) {
    if (!axis_rectangle(p)) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        const Point& a = p.points[i];
        if (std::fabs(a.x - std::round(a.x)) > kOnPixel || std::fabs(a.y - std::round(a.y)) > kOnPixel)
            return std::nullopt;
    }
    const DeviceBox& b = p.bounds;
    if (b.x0 == b.x1 || b.y0 == b.y1) return std::nullopt;
    auto to_int = [](double v) { return static_cast<int>(std::clamp(std::round(v), -1e9, 1e9)); };
    return PixelBox{to_int(b.x0), to_int(b.y0), to_int(b.x1), to_int(b.y1)};
}

// The coverage of a clip path over the pixels of `shape` (nothing outside),
// times the outer mask when there is one.
ClipMask::Rows clip_mask_rows(const DevicePath& path, bool even_odd, const PixelBox& shape,
                              const ClipMask::Rows* outer, int w, int h) {
    ClipMask::Rows m;
    CoverageRasterizer coverage;
    // Rows `rows` of the shape into the mask bytes from byte `at` on.
    auto rasterize = [&](const PixelBox& rows, size_t at) {
        by_strips(rows, [&](const PixelBox& strip) {
            coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
            path_edges(coverage, path, 0, 0, strip.y0, strip.y1);
            coverage.sweep(even_odd, [&](int y, int x, const uint8_t* cov, int n) {
                uint8_t* dst = m.bytes.data() + at + size_t(y - rows.y0) * w + x;
                if (outer) {
                    const uint8_t* o = outer->row(y) + x;
                    for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(mul255(o[i], cov[i]));
                } else {
                    std::memcpy(dst, cov, size_t(n));
                }
            });
        });
    };
    if (!outer && shape.y1 - shape.y0 >= 5 && axis_rectangle(path)) {
        // A rectangle: its vertical sides cross every row between the top
        // and the bottom one at the same places with the same (whole) height,
        // so those rows all come out as the second row does. The first two
        // and the last two rows are scan-converted, each on its own; every
        // row outside the shape reads a row of zeros.
        m.bytes.assign(5 * size_t(w), 0);
        m.at.assign(size_t(h), 0);
        const int rows[4] = {shape.y0, shape.y0 + 1, shape.y1 - 2, shape.y1 - 1};
        for (int k = 0; k < 4; ++k)
            rasterize(PixelBox{shape.x0, rows[k], shape.x1, rows[k] + 1}, size_t(k + 1) * w);
        for (int y = shape.y0; y < shape.y1; ++y)
            m.at[size_t(y)] = size_t(y == shape.y0 ? 1 : y < shape.y1 - 2 ? 2 : y - (shape.y1 - 2) + 3) * w;
        return m;
    }
    // Rows outside the shape all read one row of zeros, so a mask holds the
    // rows its shape spans, not the whole tile: nested clips then cost their
    // own size per level instead of a tile each.
    const int y0 = std::clamp(shape.y0, 0, h), y1 = std::clamp(shape.y1, y0, h);
    m.bytes.assign(size_t(w) * size_t(y1 - y0 + 1), 0);
    m.at.assign(size_t(h), 0);
    for (int y = y0; y < y1; ++y) m.at[size_t(y)] = size_t(y - y0 + 1) * w;
    if (!shape.empty()) rasterize(shape, size_t(w));
    return m;
}

}  // namespace

RasterStroke to_raster_stroke(const Stroke& s) {
    RasterStroke r;
    r.width = static_cast<float>(s.width);
    r.cap = s.cap;
    r.join = s.join;
    if (dash_period(s) > 0) {
        r.dash.emplace(s.dash->begin(), s.dash->end());
        if (s.dash->size() % 2) r.dash->insert(r.dash->end(), s.dash->begin(), s.dash->end());
        r.dash_offset = s.dash_offset;
    }
    return r;
}

namespace {

// Writes a scene path into a DevicePath, following the scene-space pen so
// that a drawing verb after a close (or at the very start) opens a subpath
// where the pen stands. Each coordinate is rounded to a 32-bit float before
// it is placed, as every path is stored; `ok` turns false at the first one
// that does not fit.
struct DeviceWriter {
    const Transform& t;
    DevicePath& out;
    bool open = false;
    double sx = 0, sy = 0;  // scene-space pen: subpath start and current point
    double lx = 0, ly = 0;
    bool ok = true;

    Point place(double x, double y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        if (!std::isfinite(fx) || !std::isfinite(fy)) ok = false;
        return {t.a * fx + t.c * fy + t.e, t.b * fx + t.d * fy + t.f};
    }
    void pen_at(const Point& q) {
        lx = q.x;
        ly = q.y;
    }
    void ensure_open() {
        if (open) return;
        out.verbs.push_back(PathVerb::MoveTo);
        out.points.push_back(place(lx, ly));
        sx = lx;
        sy = ly;
        open = true;
    }
    // Consecutive move-tos keep only the last.
    void move_to(const Point* q) {
        if (!out.verbs.empty() && out.verbs.back() == PathVerb::MoveTo) {
            out.points.back() = place(q[0].x, q[0].y);
        } else {
            out.verbs.push_back(PathVerb::MoveTo);
            out.points.push_back(place(q[0].x, q[0].y));
        }
        sx = lx = q[0].x;
        sy = ly = q[0].y;
        open = true;
    }
    // m line-tos into an open subpath (most of a long polyline) in one go.
    void line_run(const Point* q, size_t m) {
        const size_t v0 = out.verbs.size(), p0 = out.points.size();
        out.verbs.resize(v0 + m, PathVerb::LineTo);
        out.points.resize(p0 + m);
        Point* o = out.points.data() + p0;
        for (size_t k = 0; k < m; ++k) o[k] = place(q[k].x, q[k].y);
        pen_at(q[m - 1]);
    }
    void line_to(const Point* q) {
        ensure_open();
        out.verbs.push_back(PathVerb::LineTo);
        out.points.push_back(place(q[0].x, q[0].y));
        pen_at(q[0]);
    }
    // A quadratic is the cubic with control points 2/3 of the way to its
    // control point.
    void quad_to(const Point* q) {
        ensure_open();
        const Point p0 = out.points.back();
        const Point c = place(q[0].x, q[0].y), e = place(q[1].x, q[1].y);
        out.verbs.push_back(PathVerb::CurveTo);
        out.points.push_back({p0.x + (c.x - p0.x) * (2.0 / 3), p0.y + (c.y - p0.y) * (2.0 / 3)});
        out.points.push_back({e.x + (c.x - e.x) * (2.0 / 3), e.y + (c.y - e.y) * (2.0 / 3)});
        out.points.push_back(e);
        pen_at(q[1]);
    }
    void curve_to(const Point* q) {
        ensure_open();
        out.verbs.push_back(PathVerb::CurveTo);
        out.points.push_back(place(q[0].x, q[0].y));
        out.points.push_back(place(q[1].x, q[1].y));
        out.points.push_back(place(q[2].x, q[2].y));
        pen_at(q[2]);
    }
    // Repeated closes collapse into one; the pen returns to the start.
    void close() {
        if (!out.verbs.empty() && out.verbs.back() != PathVerb::Close) out.verbs.push_back(PathVerb::Close);
        open = false;
        lx = sx;
        ly = sy;
    }
};

// The verbs and points of `path` under t appended to `out`; a malformed path
// ends where its points do, and a trailing move-to is dropped. False when a
// coordinate does not fit a 32-bit float.
bool write_device_verbs(const Path& path, const Transform& t, DevicePath& out) {
    DeviceWriter w{t, out};
    size_t pi = 0;
    const size_t np = path.points.size();
    // Quads become cubics (one point more); a few move-tos may be added.
    out.verbs.reserve(path.verbs.size() + 8);
    out.points.reserve(np + np / 2 + 8);
    const size_t nv = path.verbs.size();
    for (size_t vi = 0; vi < nv; ++vi) {
        const PathVerb v = path.verbs[vi];
        const size_t need = static_cast<size_t>(verb_points(v));
        if (pi + need > np) break;
        const Point* q = path.points.data() + pi;
        if (v == PathVerb::LineTo && w.open) {
            size_t m = 1;
            while (vi + m < nv && pi + m < np && path.verbs[vi + m] == PathVerb::LineTo) ++m;
            w.line_run(q, m);
            vi += m - 1;
            pi += m;
            continue;
        }
        switch (v) {
        case PathVerb::MoveTo: w.move_to(q); break;
        case PathVerb::LineTo: w.line_to(q); break;
        case PathVerb::QuadTo: w.quad_to(q); break;
        case PathVerb::CurveTo: w.curve_to(q); break;
        case PathVerb::Close: w.close(); break;
        }
        pi += need;
    }
    if (!out.verbs.empty() && out.verbs.back() == PathVerb::MoveTo) {
        out.verbs.pop_back();
        out.points.pop_back();
    }
    return w.ok;
}

// Sets out.bounds to the box of its points; false when one is not finite
// (a transform can overflow what the floats held).
bool measure_bounds(DevicePath& out) {
    DeviceBox b{out.points[0].x, out.points[0].y, out.points[0].x, out.points[0].y};
    for (const Point& p : out.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    out.bounds = b;
    return true;
}

// Splits a long path into runs of kChunkVerbs verbs, each with the box of
// its points (and the point before it, where the run's first segment
// starts), so that scan conversion and stroking step over runs far from
// what they draw.
void index_chunks(DevicePath& out) {
    size_t pi = 0;
    for (size_t v0 = 0; v0 < out.verbs.size(); v0 += DevicePath::kChunkVerbs) {
        const size_t v1 = std::min(out.verbs.size(), v0 + DevicePath::kChunkVerbs);
        DevicePath::Chunk c;
        const Point& first = out.points[pi == 0 ? 0 : pi - 1];
        c.bounds = {first.x, first.y, first.x, first.y};
        c.lines_only = true;
        for (size_t v = v0; v < v1; ++v) {
            const PathVerb verb = out.verbs[v];
            c.lines_only &= verb == PathVerb::LineTo;
            const size_t n = verb == PathVerb::CurveTo ? 3 : (verb == PathVerb::Close ? 0 : 1);
            for (size_t k = 0; k < n; ++k, ++pi) {
                const Point& q = out.points[pi];
                c.bounds.x0 = std::min(c.bounds.x0, q.x);
                c.bounds.y0 = std::min(c.bounds.y0, q.y);
                c.bounds.x1 = std::max(c.bounds.x1, q.x);
                c.bounds.y1 = std::max(c.bounds.y1, q.y);
            }
        }
        c.lines_only &= v0 > 0;  // the first run holds the opening move-to
        c.verb_end = static_cast<uint32_t>(v1);
        c.point_end = static_cast<uint32_t>(pi);
        out.chunks.push_back(c);
    }
}

}  // namespace

bool build_device_path(const Path& path, const Transform& t, DevicePath& out) {
    out.clear();
    const bool ok = write_device_verbs(path, t, out);
    if (!ok || out.points.size() < 2) return false;
    if (!measure_bounds(out)) return false;
    if (out.verbs.size() >= 4 * DevicePath::kChunkVerbs) index_chunks(out);
    return true;
}

namespace {

// The path to fill on this tile, offset by (ux, uy): `path` itself, or its
// part near the tile (in `clipped`, offset 0) when it reaches far enough
// outside to trouble the rasterisers; null when nothing of it shows.
const DevicePath* path_in_reach(const RenderTarget& target, const DevicePath& path, double dx, double dy,
                                DevicePath& clipped, double& ux, double& uy) {
    const DeviceBox b = shifted(path.bounds, dx, dy);
    if (!b.touches(target.visible.expand(1))) return nullptr;
    ux = dx, uy = dy;
    if (within_reach(target, b)) return &path;
    if (!clip_for_fill(path, dx, dy, tile_box(target).expand(4), clipped)) return nullptr;
    ux = uy = 0;
    return &clipped;
}

}  // namespace

void fill_device_path(RenderTarget& target, const DevicePath& path, double dx, double dy, Color color,
                      bool even_odd) {
    if (color.a == 0) return;  // source-over with nothing
    DevicePath clipped;
    double ux, uy;
    const DevicePath* use = path_in_reach(target, path, dx, dy, clipped, ux, uy);
    if (!use) return;
    if (target.surface.data) {
        const PixelBox box = pixels_of(target, shifted(use->bounds, ux, uy));
        if (box.empty()) return;
        by_strips(box, [&](const PixelBox& strip) {
            target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
            path_edges(target.coverage, *use, ux, uy, strip.y0, strip.y1);
            composite(target, even_odd, color);
        });
        return;
    }
    cairo_t* cr = target.cr;
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    append_to_cairo(cr, *use, ux, uy);
    set_color(cr, color);
    cairo_set_fill_rule(cr, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

void paint_strips(RenderTarget& target, const DevicePath& path, double dx, double dy, const StripPainter& paint) {
    if (!target.surface.data) return;
    DevicePath clipped;
    double ux, uy;
    const DevicePath* use = path_in_reach(target, path, dx, dy, clipped, ux, uy);
    if (!use) return;
    const PixelBox box = pixels_of(target, shifted(use->bounds, ux, uy));
    if (box.empty()) return;
    by_strips(box, [&](const PixelBox& strip) { paint(strip, *use, ux, uy); });
}

void add_path_edges(CoverageRasterizer& r, const DevicePath& p, double dx, double dy, const PixelBox& rows) {
    path_edges(r, p, dx, dy, rows.y0, rows.y1);
}

namespace {

// A stroke's pen in device pixels: the width handed on (narrowed when its
// half would pass kMaxHalfWidth) and how far outside the path's box its
// paint may reach (miter tips, square caps, antialiasing).
struct DevicePen {
    double width = 0;
    double reach = 0;
};

// False when the stroke draws nothing visible or cairo could not take it:
// a pen transform that is not invertible (a (nearly) flattened one draws a
// stroke of no visible thickness anyway), or a width that overflows.
bool device_pen(const RasterStroke& stroke, const Transform& lin, DevicePen& pen) {
    const double det = lin.a * lin.d - lin.b * lin.c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    double width = stroke.width;
    double half = width / 2 * max_stretch(lin);
    if (!std::isfinite(half)) return false;
    if (half > kMaxHalfWidth) {
        width *= kMaxHalfWidth / half;
        half = kMaxHalfWidth;
    }
    pen.width = width;
    pen.reach =
        half * std::max(stroke.join == LineJoin::Miter ? 4.0 : 1.0, stroke.cap == LineCap::Square ? M_SQRT2 : 1.0) + 2;
    return true;
}

// The dash pattern as cairo takes it; none (count 0) for a solid stroke.
struct DashPattern {
    const double* data = nullptr;
    int count = 0;
};

// The stroke's dashes over `length` device pixels, unless the pattern is so
// fine that cairo would practically never finish it (then it is solid).
DashPattern dashes_over(const RasterStroke& stroke, const Transform& lin, double length) {
    if (!stroke.dash) return {};
    double period = 0;
    for (double d : *stroke.dash) period += d;
    const double dev_period = period * min_stretch(lin);
    const double count = length / dev_period * double(stroke.dash->size());
    if (dev_period > 0 && count < kMaxDashes) return {stroke.dash->data(), static_cast<int>(stroke.dash->size())};
    return {};
}

// The summed length of clipped stroke pieces, for the dash budget.
double pieces_length(const std::vector<StrokePiece>& pieces) {
    double length = 0;
    for (const StrokePiece& piece : pieces)
        for (size_t i = 1; i < piece.pts.size(); ++i)
            length += std::hypot(piece.pts[i].x - piece.pts[i - 1].x, piece.pts[i].y - piece.pts[i - 1].y);
    return length;
}

// One clipped piece as a device path of line-tos, reusing `one`'s storage.
void piece_path(const StrokePiece& piece, DevicePath& one) {
    one.clear();
    one.verbs.push_back(PathVerb::MoveTo);
    one.points.push_back(piece.pts[0]);
    for (size_t i = 1; i < piece.pts.size(); ++i) {
        one.verbs.push_back(PathVerb::LineTo);
        one.points.push_back(piece.pts[i]);
    }
    if (piece.closed) one.verbs.push_back(PathVerb::Close);
}

// The pen of cairo set up for the stroke: its matrix the pen transform, so
// that the width and dashes are in scene units shaped by it.
void set_cairo_pen(cairo_t* cr, const RasterStroke& stroke, const Transform& lin, double width,
                   const DashPattern& dash, double offset) {
    const cairo_matrix_t m{lin.a, lin.b, lin.c, lin.d, 0, 0};
    cairo_set_matrix(cr, &m);
    cairo_set_line_width(cr, width);
    cairo_set_miter_limit(cr, 4.0);
    cairo_set_line_cap(cr, stroke.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : stroke.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, stroke.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : stroke.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
    cairo_set_dash(cr, dash.data, dash.count, offset);
}

// Scan-converts the stroke of `path` moved by (dx, dy) into the draw
// surface: directly when its reach `b` is within what the outliner handles
// exactly, else from the pieces clipped to the tile (each keeping its place
// in the dash pattern).
void stroke_into_surface(RenderTarget& target, const DevicePath& path, double dx, double dy,
                         const RasterStroke& stroke, Color color, const Transform& lin, const DevicePen& pen,
                         const DeviceBox& b) {
    CoverageRasterizer& sink = target.coverage;
    if (within_reach(target, b.expand(pen.reach))) {
        const PixelBox box = pixels_of(target, b.expand(pen.reach));
        if (box.empty()) return;
        DashPattern dash;
        if (stroke.dash) dash = dashes_over(stroke, lin, polygon_length(path));
        by_strips(box, [&](const PixelBox& strip) {
            target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
            stroke_polygons(path, dx, dy, stroke, pen.width, dash.count > 0, stroke.dash_offset, lin, keep_of(strip), sink);
            composite(target, false, color);
        });
        return;
    }
    const std::vector<StrokePiece> pieces = clip_for_stroke(path, dx, dy, tile_box(target).expand(pen.reach + 2), lin);
    if (pieces.empty()) return;
    const PixelBox box = pixels_of(target, tile_box(target));
    if (box.empty()) return;
    DashPattern dash;
    if (stroke.dash) dash = dashes_over(stroke, lin, pieces_length(pieces));
    DevicePath one;
    by_strips(box, [&](const PixelBox& strip) {
        target.coverage.begin(strip.x0, strip.y0, strip.x1, strip.y1);
        for (const StrokePiece& piece : pieces) {
            piece_path(piece, one);
            stroke_polygons(one, 0, 0, stroke, pen.width, dash.count > 0, piece.start + stroke.dash_offset, lin, keep_of(strip), sink);
        }
        composite(target, false, color);
    });
}

// Strokes `path` moved by (dx, dy) with cairo: whole when its reach `b` fits
// cairo's fixed point, else the pieces clipped to the tile, one at a time
// when dashed so that each starts at its own place in the pattern.
void stroke_with_cairo(RenderTarget& target, const DevicePath& path, double dx, double dy,
                       const RasterStroke& stroke, Color color, const Transform& lin, const DevicePen& pen,
                       const DeviceBox& b) {
    cairo_t* cr = target.cr;
    set_color(cr, color);
    if (within_reach(target, b.expand(pen.reach))) {
        DashPattern dash;
        if (stroke.dash) dash = dashes_over(stroke, lin, polygon_length(path));
        cairo_identity_matrix(cr);
        cairo_new_path(cr);
        append_to_cairo(cr, path, dx, dy);
        set_cairo_pen(cr, stroke, lin, pen.width, dash, stroke.dash_offset);
        cairo_stroke(cr);
    } else {
        const std::vector<StrokePiece> pieces =
            clip_for_stroke(path, dx, dy, tile_box(target).expand(pen.reach + 2), lin);
        if (pieces.empty()) return;
        DashPattern dash;
        if (stroke.dash) dash = dashes_over(stroke, lin, pieces_length(pieces));
        if (dash.count == 0) {
            cairo_identity_matrix(cr);
            cairo_new_path(cr);
            for (const StrokePiece& piece : pieces) append_piece(cr, piece);
            set_cairo_pen(cr, stroke, lin, pen.width, dash, 0);
            cairo_stroke(cr);
        } else {
            for (const StrokePiece& piece : pieces) {
                cairo_identity_matrix(cr);
                cairo_new_path(cr);
                append_piece(cr, piece);
                set_cairo_pen(cr, stroke, lin, pen.width, dash, piece.start + stroke.dash_offset);
                cairo_stroke(cr);
            }
        }
    }
    cairo_identity_matrix(cr);
}

}  // namespace

void stroke_device_path(RenderTarget& target, const DevicePath& path, double dx, double dy,
                        const RasterStroke& stroke, Color color, const Transform& linear) {
    if (color.a == 0 || !std::isfinite(stroke.width) || !(stroke.width > 0)) return;
    const Transform lin{linear.a, linear.b, linear.c, linear.d, 0, 0};
    DevicePen pen;
    if (!device_pen(stroke, lin, pen)) return;
    const DeviceBox b = shifted(path.bounds, dx, dy);
    if (!b.expand(pen.reach).touches(target.visible)) return;
    if (target.surface.data)
        stroke_into_surface(target, path, dx, dy, stroke, color, lin, pen, b);
    else
        stroke_with_cairo(target, path, dx, dy, stroke, color, lin, pen, b);
}

ClipResult apply_clip(RenderTarget& target, const ClipPath& clip, const Transform& t) {
    DevicePath p;
    if (!build_device_path(clip.path, t, p)) return ClipResult::Unbuildable;
    if (!p.bounds.expand(1).touches(target.visible)) return ClipResult::Empty;
    cairo_t* cr = target.cr;
    DevicePath clipped;
    const DevicePath* use = &p;
    if (!within_reach(target, p.bounds)) {
        if (!clip_for_fill(p, 0, 0, tile_box(target).expand(4), clipped)) return ClipResult::Empty;
        use = &clipped;
    }
    // The same region for what is scan-converted here: a box when the clip is
    // a rectangle on whole pixels (the usual axes clip), else a coverage mask
    // multiplied into the outer one, made when first drawn through (with a
    // rasterizer of its own, as that may be in the middle of a fill).
    if (const auto rect = pixel_rectangle(*use)) {
        target.clip_box = target.clip_box.intersect(*rect);
    } else {
        auto lo = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); };
        auto hi = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9, 1e9))); };
        const PixelBox shape = PixelBox{lo(use->bounds.x0), lo(use->bounds.y0), hi(use->bounds.x1) + 1,
                                        hi(use->bounds.y1) + 1}
                                   .intersect(target.clip_box)
                                   .intersect(PixelBox{0, 0, target.width, target.height});
        target.clip_mask = std::make_shared<ClipMask>(
            [path = *use, even_odd = clip.even_odd, shape, w = target.width, h = target.height](
                const ClipMask::Rows* outer) { return clip_mask_rows(path, even_odd, shape, outer, w, h); },
            target.clip_mask);
    }
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    append_to_cairo(cr, *use, 0, 0);
    cairo_set_fill_rule(cr, clip.even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
    target.visible = target.visible.intersect(p.bounds.expand(1));
    return ClipResult::Applied;
}

void draw_path_node(RenderTarget& target, const PathNode& node, const Transform& t) {
    if (!node.fill && !node.stroke && !node.hatch) return;
    const DevicePath* use = nullptr;
    double dx = 0, dy = 0;
    if (target.cache && node.path.points.size() >= kCachedPathPoints) {
        const auto it = target.cache->paths.find(&node);
        if (it != target.cache->paths.end()) {
            if (!it->second) return;
            use = it->second.get();
            dx = -target.origin_x;
            dy = -target.origin_y;
        }
    }
    thread_local DevicePath p;
    if (!use) {
        // Bands walk every node: rule out the ones above or below this tile
        // from the points' rows alone, before any path is built.
        double y0 = INFINITY, y1 = -INFINITY;
        for (const Point& q : node.path.points) {
            const double y = t.b * q.x + t.d * q.y + t.f;
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        if (y0 <= y1) {
            double reach = 1;
            if (node.stroke) {
                const double s = std::fabs(t.a) + std::fabs(t.b) + std::fabs(t.c) + std::fabs(t.d);
                reach += std::fabs(node.stroke->width) * 2 * s;
            }
            if (y1 + reach < target.visible.y0 || y0 - reach > target.visible.y1) return;
        }
        if (!build_device_path(node.path, t, p)) return;
        use = &p;
    }
    if (node.gradient)
        fill_gradient_path(target, *use, dx, dy, node.even_odd, *node.gradient, t);
    else if (node.fill)
        fill_device_path(target, *use, dx, dy, *node.fill, node.even_odd);
    if (node.hatch) hatch_path(target, *use, dx, dy, node.even_odd, *node.hatch);
    if (!node.stroke) return;
    const RasterStroke rs = to_raster_stroke(*node.stroke);
    // A dense series stroke is filled as the outline of what it covers: laid
    // out once for a banded render, here otherwise.
    if (use != &p) {
        const auto it = target.cache->dense_strokes.find(&node);
        if (it != target.cache->dense_strokes.end()) {
            if (it->second) fill_device_path(target, *it->second, dx, dy, node.stroke->color, false);
            return;
        }
    } else if (node.stroke->color.a != 0 && use->points.size() >= 4) {
        if (const std::optional<DevicePath> outline = dense_stroke_outline(*use, rs, t, 0, double(target.width))) {
            if (!outline->verbs.empty()) fill_device_path(target, *outline, 0, 0, node.stroke->color, false);
            return;
        }
    }
    stroke_device_path(target, *use, dx, dy, rs, node.stroke->color, t);
}

}  // namespace qb::raster
