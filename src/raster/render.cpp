#include "raster/render.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "raster/render_image.hpp"
#include "raster/render_markers.hpp"
#include "raster/render_path.hpp"
#include "raster/render_paint.hpp"
#include "raster/render_text.hpp"
#include "scene/walk.hpp"
#include "text/outline.hpp"
#include "util/numfmt.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"

namespace qb::raster {

namespace {

// Tiles handed to cairo stay well inside its 32767-pixel surface limit, and a
// group layer (one tile in size) stays a modest allocation.
constexpr uint32_t kTileSide = 8192;

uint32_t to_pixels(double v) {
    const double r = std::round(v);
    if (std::isnan(r) || r < 1) return 1;
    if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
}

// A work term: negative and NaN count 0, too large saturates.
uint64_t work_term(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

struct Bounds {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    double width() const { return x1 >= x0 ? x1 - x0 : 0; }
    double height() const { return y1 >= y0 ? y1 - y0 : 0; }
};

Bounds device_bounds(const Path& path, const Transform& t) {
    Bounds b;
    for (const Point& p : path.points) b.add(t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f);
    if (path.points.empty()) b.add(0, 0);
    return b;
}

// The estimated cost of drawing a node that is not a group under `t`.
uint64_t node_work(const Node& node, const Transform& t) {
    if (const auto* p = std::get_if<PathNode>(&node)) {
        const double h = device_bounds(p->path, t).height();
        return work_term(double(p->path.verbs.size()) * std::fmax(1.0, h));
    }
    if (const auto* tx = std::get_if<TextNode>(&node)) {
        uint64_t term = 0;
        for (const GlyphRun& run : tx->runs)
            term += work_term(double(run.glyphs.size()) * std::fmax(1.0, std::fabs(t.d) * run.size));
        return term;
    }
    if (const auto* im = std::get_if<ImageNode>(&node)) {
        Bounds b;
        for (int k = 0; k < 4; ++k) {
            const double x = k & 1 ? im->x1 : im->x0, y = k & 2 ? im->y1 : im->y0;
            b.add(t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f);
        }
        return work_term(std::floor(b.width() * b.height() / 32));
    }
    if (const auto* mk = std::get_if<MarkersNode>(&node)) {
        const Bounds b = device_bounds(mk->stamp, Transform{t.a, t.b, t.c, t.d, 0, 0});
        return work_term(double(mk->positions.size()) * std::fmax(1.0, b.width()) * std::fmax(1.0, b.height()));
    }
    if (const auto* gn = std::get_if<GouraudNode>(&node)) {
        // Per triangle setting up costs most; measuring the mesh's area
        // would cost a pass over every point.
        return work_term(double(gn->points.size()) * 16);
    }
    return 0;
}

// The pixels of the layer cairo_push_group has just started, for drawing into
// directly; no pixels (everything through cairo) if it is not an image.
DrawSurface layer_surface(cairo_t* cr) {
    DrawSurface s;
    cairo_surface_t* layer = cairo_get_group_target(cr);
    if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(layer) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(layer) != CAIRO_FORMAT_ARGB32)
        return s;
    cairo_surface_flush(layer);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(layer, &ox, &oy);
    s.surface = layer;
    s.data = cairo_image_surface_get_data(layer);
    s.stride = cairo_image_surface_get_stride(layer);
    s.x0 = -static_cast<int>(std::lround(ox));
    s.y0 = -static_cast<int>(std::lround(oy));
    s.width = cairo_image_surface_get_width(layer);
    s.height = cairo_image_surface_get_height(layer);
    if (!s.data) s = DrawSurface{};
    return s;
}

// ---- what a group can touch ----

// A box of device pixels that holds every pixel drawing some nodes can
// change: geometry bounds grown by the reach of strokes and anti-aliasing.
// `whole` marks a reach that cannot be bounded (non-finite widths or
// corners); everything is assumed then. `anchored` marks one whose layer
// must start where the visible part of the tile starts (a rotated image
// inside, see ReachWalk::add_leaf): only its far corner is bounded.
struct Reach {
    DeviceBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    bool whole = false;
    bool anchored = false;

    void add(double x, double y, double margin) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;  // such points are not drawn
        add_box({x - margin, y - margin, x + margin, y + margin});
    }
    void add_box(const DeviceBox& b) {
        if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1)) {
            whole = true;
            return;
        }
        box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1), std::max(box.y1, b.y1)};
    }
    DeviceBox bounds() const {
        if (whole) return DeviceBox{-INFINITY, -INFINITY, INFINITY, INFINITY};
        return anchored && !box.empty() ? DeviceBox{-INFINITY, -INFINITY, box.x1, box.y1} : box;
    }
};

// How far a stroke of `width` under the linear part of t reaches beyond its
// path: half the width stretched by at most |a| + |b| + |c| + |d|, times the
// miter limit of 4 (square caps reach less), and a pixel of anti-aliasing.
double stroke_margin(double width, const Transform& t) {
    return 2 + 2 * std::fabs(width) * (std::fabs(t.a) + std::fabs(t.b) + std::fabs(t.c) + std::fabs(t.d));
}

// Points reach the rasteriser as 32-bit floats in the node's own space.
void add_points(Reach& r, const std::vector<Point>& points, const Transform& t, double margin) {
    if (!std::isfinite(margin)) {
        r.whole = true;
        return;
    }
    for (const Point& p : points) {
        const double x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        r.add(t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f, margin);
    }
}

// The reach of the children of every group with opacity, recorded in
// `groups`: one walk over the scene, measuring only inside such groups (what
// is drawn straight into the target needs no layer).
struct ReachWalk {
    text::GlyphPathCache& glyphs;  // the render cache's, so outlines are read once per render
    GroupReaches groups;

    // What the walk keeps of each open group: the transform in force, and
    // inside a group with opacity, the reach of the children seen so far.
    struct Frame {
        const Group* group = nullptr;
        Transform m;
        // Under a transform that is not finite every device point has a
        // coordinate that is not: nothing below is drawn.
        bool finite = true;
        bool measuring = false;
        Reach inner;
    };

    void find_groups(const std::vector<Node>& nodes, const Transform& t);
    // Adds the reach of drawing a node that is not a group to `r`.
    void add_leaf(Reach& r, const Node& node, const Transform& t);
};

void ReachWalk::add_leaf(Reach& r, const Node& node, const Transform& t) {
    if (const auto* p = std::get_if<PathNode>(&node)) {
        if (!p->fill && !p->stroke && !p->hatch) return;
        add_points(r, p->path.points, t, p->stroke ? stroke_margin(p->stroke->width, t) : 2);
    } else if (const auto* gn = std::get_if<GouraudNode>(&node)) {
        add_points(r, gn->points, t, 2);
    } else if (const auto* tx = std::get_if<TextNode>(&node)) {
        if (tx->color.a == 0 || tx->runs.empty()) return;
        double box[4];
        if (!text_node_box(*tx, glyphs, box)) return;
        const std::vector<Point> corners{{box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}};
        add_points(r, corners, t, 2);
    } else if (const auto* im = std::get_if<ImageNode>(&node)) {
        // A rotated or sheared image is sampled by cairo, whose fixed-point
        // stepping starts from the layer's origin: a layer placed elsewhere
        // would pick some edge texels differently. Its group's layer starts
        // where it always did, at the visible part's top-left corner, and
        // ends past the image (as do the layers of the groups around it,
        // whose bounds the inner layer's extents are cut to).
        if (t.b != 0 || t.c != 0) r.anchored = true;
        for (int k = 0; k < 4; ++k) {
            const double x = k & 1 ? im->x1 : im->x0, y = k & 2 ? im->y1 : im->y0;
            const double dx = t.a * x + t.c * y + t.e, dy = t.b * x + t.d * y + t.f;
            r.add_box({dx - 2, dy - 2, dx + 2, dy + 2});
        }
    } else if (const auto* mk = std::get_if<MarkersNode>(&node)) {
        // Every copy of the stamp lies within the stamp's own reach moved by
        // the extremes of the positions; tiles add a little rounding.
        Reach stamp;
        add_points(stamp, mk->stamp.points, Transform{t.a, t.b, t.c, t.d, 0, 0},
                   (mk->stroke ? stroke_margin(2 * mk->stroke->width, t) : 2) + 2);
        if (stamp.whole) {
            r.whole = true;
            return;
        }
        Reach at;
        add_points(at, mk->positions, t, 0);
        if (stamp.box.empty() || at.box.x0 > at.box.x1) return;
        r.add_box({at.box.x0 + stamp.box.x0, at.box.y0 + stamp.box.y0, at.box.x1 + stamp.box.x1,
                   at.box.y1 + stamp.box.y1});
    }
}

void ReachWalk::find_groups(const std::vector<Node>& nodes, const Transform& t) {
    Frame root;
    root.m = t;
    walk_nodes(
        nodes, root,
        [](const Group& g, const Frame& parent, Frame& f) {
            f.group = &g;
            f.m = parent.m.then_local(g.transform);
            f.finite = std::isfinite(f.m.a) && std::isfinite(f.m.b) && std::isfinite(f.m.c) &&
                       std::isfinite(f.m.d) && std::isfinite(f.m.e) && std::isfinite(f.m.f);
            f.measuring = parent.measuring || composited_apart(g);
            return true;
        },
        [this](const Node& node, Frame& f) {
            if (f.measuring && f.finite) add_leaf(f.inner, node, f.m);
        },
        [this](const Frame& f, Frame& parent) {
            if (!f.measuring) return;
            const Group& g = *f.group;
            if (composited_apart(g)) groups[&g] = f.inner.bounds();
            // A group with nothing around it that measures adds to no reach;
            // one with no opacity left is composited with nothing.
            if (!parent.measuring || g.opacity <= 0) return;
            DeviceBox box = f.inner.whole ? f.inner.bounds() : f.inner.box;
            DevicePath clip;
            if (g.clip && build_device_path(g.clip->path, f.m, clip)) box = box.intersect(clip.bounds.expand(1));
            if (box.empty()) return;
            parent.inner.add_box(box);
            parent.inner.anchored |= f.inner.anchored;
        });
}

// The whole pixels of the target a group's children can change, within
// what is visible; empty when they can change none.
PixelBox group_pixels(const RenderTarget& target, const Group& g) {
    DeviceBox b = target.visible;
    if (target.group_reach) {
        const auto it = target.group_reach->find(&g);
        if (it != target.group_reach->end()) {
            const DeviceBox& r = it->second;  // raster pixels
            const double ox = target.origin_x, oy = target.origin_y;
            b = b.intersect({r.x0 - ox, r.y0 - oy, r.x1 - ox, r.y1 - oy});
        }
    }
    if (b.empty()) return {};
    auto lo = [](double v) { return static_cast<int>(std::floor(std::clamp(v, -1e9, 1e9))); };
    auto hi = [](double v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9, 1e9))); };
    return PixelBox{lo(b.x0), lo(b.y0), hi(b.x1), hi(b.y1)}.intersect(PixelBox{0, 0, target.width, target.height});
}

// cairo's operator for a blend mode: pixman implements the W3C formulas,
// the ones SVG and PDF viewers apply.
cairo_operator_t cairo_blend_operator(BlendMode m) {
    static constexpr cairo_operator_t ops[16] = {
        CAIRO_OPERATOR_OVER,        CAIRO_OPERATOR_MULTIPLY,   CAIRO_OPERATOR_SCREEN,     CAIRO_OPERATOR_OVERLAY,
        CAIRO_OPERATOR_DARKEN,      CAIRO_OPERATOR_LIGHTEN,    CAIRO_OPERATOR_COLOR_DODGE, CAIRO_OPERATOR_COLOR_BURN,
        CAIRO_OPERATOR_HARD_LIGHT,  CAIRO_OPERATOR_SOFT_LIGHT, CAIRO_OPERATOR_DIFFERENCE, CAIRO_OPERATOR_EXCLUSION,
        CAIRO_OPERATOR_HSL_HUE,     CAIRO_OPERATOR_HSL_SATURATION, CAIRO_OPERATOR_HSL_COLOR,
        CAIRO_OPERATOR_HSL_LUMINOSITY};
    return ops[static_cast<size_t>(m)];
}

// cairo reports memory it could not get as a state of the context; the render
// then fails instead of leaving things out.
void check_memory(cairo_t* cr) {
    if (cairo_status(cr) == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
}

// What drawing a group changes on the target and must put back after its
// children: the clips in force, and the layer of a group with opacity.
struct DrawFrame {
    Transform m;  // the transform of the children
    DeviceBox outer_visible;
    PixelBox outer_box;
    std::shared_ptr<ClipMask> outer_mask;
    bool clipped = false;  // a cairo_save to restore
    bool layered = false;  // a layer pushed, to composite with `alpha` and `op`
    double alpha = 1;
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    DrawSurface outer_surface;
};

void close_group(RenderTarget& target, const DrawFrame& f) {
    cairo_t* cr = target.cr;
    if (f.layered) {
        if (target.surface.surface) cairo_surface_mark_dirty(target.surface.surface);
        target.surface = f.outer_surface;
        cairo_pop_group_to_source(cr);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_reset_clip(cr);  // the layer's content is clipped already
        cairo_set_operator(cr, f.op);  // put back by the cairo_restore below
        cairo_paint_with_alpha(cr, f.alpha);
        check_memory(cr);
        cairo_restore(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);  // lets the layer go
    }
    if (f.clipped) cairo_restore(cr);
    target.visible = f.outer_visible;
    target.clip_box = f.outer_box;
    target.clip_mask = f.outer_mask;
}

// Applies a group's clip and starts its layer; false when none of its
// children can show (the target is then as it was).
bool open_group(RenderTarget& target, const Group& g, const Transform& t, DrawFrame& f) {
    if (g.children.empty()) return false;
    f.m = t.then_local(g.transform);
    f.outer_visible = target.visible;
    f.outer_box = target.clip_box;
    f.outer_mask = target.clip_mask;
    if (g.clip) {
        switch (apply_clip(target, *g.clip, f.m)) {
        case ClipResult::Empty: return false;
        case ClipResult::Applied: f.clipped = true; break;
        case ClipResult::Unbuildable: break;
        }
    }
    if (!composited_apart(g)) return true;  // NaN opacity included: drawn straight into the target
    // The children are composited into a layer first and the layer onto the
    // target once, so overlapping children do not darken each other; a blend
    // mode blends the layer as a whole (an isolated group).
    f.alpha = group_alpha(g);
    f.op = cairo_blend_operator(g.blend);
    // The layer covers only the pixels the children can change (cairo sizes
    // it to the clip in force, here narrowed to a box of whole pixels around
    // them), so deep nests of groups stay small.
    const PixelBox layer = f.alpha > 0 ? group_pixels(target, g) : PixelBox{};
    if (layer.empty()) {
        close_group(target, f);
        return false;
    }
    cairo_t* cr = target.cr;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, layer.x0, layer.y0, layer.x1 - layer.x0, layer.y1 - layer.y0);
    cairo_clip(cr);
    cairo_push_group(cr);
    check_memory(cr);
    f.layered = true;
    f.outer_surface = target.surface;
    target.surface = layer_surface(cr);
    return true;
}

void draw_leaf(RenderTarget& target, const Node& node, const Transform& t) {
    switch (node.index()) {
    case 0: draw_path_node(target, std::get<PathNode>(node), t); break;
    case 1: draw_text_node(target, std::get<TextNode>(node), t); break;
    case 2: draw_image_node(target, std::get<ImageNode>(node), t); break;
    case 3: draw_markers_node(target, std::get<MarkersNode>(node), t); break;
    case 5: draw_gouraud_node(target, std::get<GouraudNode>(node), t); break;
    }
}

struct Tile {
    uint32_t x, y, w, h;
};

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// cairo's ARGB32 words (native-endian) to bytes in the order r, g, b, a: on a
// little-endian machine, red and blue trade places within each word. The
// rows are 4-byte aligned and hold words cairo wrote. A loop the compiler
// vectorises, run through simd::run.
[[gnu::always_inline]] inline void argb_to_rgba(uint8_t* row, uint32_t w) {
    uint32_t* px = reinterpret_cast<uint32_t*>(row);
    for (uint32_t i = 0; i < w; ++i) {
        const uint32_t v = px[i];
        uint32_t out;
        if constexpr (std::endian::native == std::endian::little)
            out = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        else
            out = (v << 8) | (v >> 24);
        px[i] = out;
    }
}

// Premultiplied pixels to straight alpha, in place: what files and callers get.
void to_straight_alpha(uint8_t* row, uint32_t w) {
    for (uint32_t i = 0; i < w; ++i) {
        uint8_t* p = row + size_t{i} * 4;
        const uint8_t a = p[3];
        if (a == 255) continue;
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        const double k = a / 255.0;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255.0, p[c] / k + 0.5));
    }
}

void render_tile(const SceneRecord& scene, double scale, bool transparent, const RenderCache* cache,
                 const GroupReaches* reaches, const TextGlyphIndexes* text_index, uint8_t* buffer, size_t stride,
                 const Tile& tile) {
    uint8_t* base = buffer + size_t{tile.y} * stride + size_t{tile.x} * 4;
    // Rows of a large tile (a render that is not banded) are filled and
    // converted in parallel; bands are small enough to do it in place.
    const size_t grain = std::max<size_t>(16, 65536 / (size_t{tile.w} + 1));
    parallel::for_each_range(tile.h, grain, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) std::memset(base + r * stride, transparent ? 0 : 0xFF, size_t{tile.w} * 4);
    });
    // A one-row tile may belong to a raster whose row is too long for an int
    // stride; its own width serves then.
    const int surface_stride = tile.h == 1 ? int(tile.w * 4) : int(stride);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
        base, CAIRO_FORMAT_ARGB32, int(tile.w), int(tile.h), surface_stride));
    if (cairo_surface_status(surface.get()) == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
    if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        check_memory(cr.get());
        RenderTarget target;
        target.attach(cr.get(), surface.get(), base, surface_stride, int(tile.w), int(tile.h));
        target.origin_x = int(tile.x);
        target.origin_y = int(tile.y);
        target.scale = scale;
        target.cache = cache;
        target.group_reach = reaches;
        target.text_index = text_index;
        text::GlyphPathCache glyphs;
        target.glyphs = &glyphs;
        const Transform t{scale, 0, 0, scale, -double(tile.x), -double(tile.y)};
        render_nodes(target, scene.nodes, t);
        check_memory(cr.get());
        cr.reset();
        cairo_surface_flush(surface.get());
    }
    surface.reset();
    parallel::for_each_range(tile.h, grain, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            simd::run<argb_to_rgba>(base + r * stride, tile.w);
            if (transparent) to_straight_alpha(base + r * stride, tile.w);
        }
    });
}

}  // namespace

namespace {

struct Spare {
    std::mutex lock;
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

Spare& spare() {
    static Spare* s = new Spare;  // never destroyed: buffers may be released during exit
    return *s;
}

}  // namespace

void PixelBuffer::Release::operator()(uint8_t* p) const {
    if (capacity > kSpareLimit) {
        std::free(p);
        return;
    }
    Spare& s = spare();
    uint8_t* old;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        old = s.data;
        s.data = p;
        s.capacity = capacity;
    }
    std::free(old);
}

PixelBuffer PixelBuffer::allocate(size_t bytes) {
    const size_t want = bytes ? bytes : 1;
    uint8_t* p = nullptr;
    size_t capacity = want;
    {
        Spare& s = spare();
        std::lock_guard<std::mutex> hold(s.lock);
        // Reuse the spare when it fits without wasting more than half of it.
        if (s.data && s.capacity >= want && s.capacity / 2 <= want) {
            p = s.data;
            capacity = s.capacity;
            s.data = nullptr;
            s.capacity = 0;
        }
    }
    if (!p) p = static_cast<uint8_t*>(std::malloc(want));
    PixelBuffer b;
    b.data_ = std::unique_ptr<uint8_t[], Release>(p, Release{capacity});
    if (p) b.size_ = bytes;
    return b;
}

void render_nodes(RenderTarget& target, const std::vector<Node>& nodes, const Transform& t) {
    DrawFrame root;
    root.m = t;
    walk_nodes(
        nodes, root,
        [&](const Group& g, const DrawFrame& parent, DrawFrame& f) { return open_group(target, g, parent.m, f); },
        [&](const Node& node, const DrawFrame& f) { draw_leaf(target, node, f.m); },
        [&](const DrawFrame& f, const DrawFrame&) { close_group(target, f); });
}

uint64_t scene_work(const std::vector<Node>& nodes, const Transform& t) {
    uint64_t work = 0;
    walk_leaves(nodes, t, [&](const Node& node, const Transform& m) { work += node_work(node, m); });  // wraps, as an estimate may
    return work;
}

BandPlan plan_bands(uint32_t width, uint32_t height, uint64_t work) {
    BandPlan plan;
    const uint64_t bands = (uint64_t{height} + 31) / 32;
    if (uint64_t{width} * height >= 250000 && work >= 400000 && bands >= 2) {
        plan.rows = static_cast<uint32_t>((uint64_t{height} + bands - 1) / bands);
        plan.bands = static_cast<uint32_t>((uint64_t{height} + plan.rows - 1) / plan.rows);
        plan.banded = true;
    } else {
        plan.rows = height;
        plan.bands = 1;
    }
    return plan;
}

namespace {

// Draws the scene into the raster's pixels: bands or one tile, in parallel.
void render_into(Raster& raster, const SceneRecord& scene, bool transparent, double scale);

double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1; }

}  // namespace

std::pair<uint32_t, uint32_t> raster_size(const SceneRecord& scene, double scale) {
    scale = usable_scale(scale);
    return {to_pixels(scale * scene.width), to_pixels(scale * scene.height)};
}

std::string cannot_allocate_raster(uint32_t width, uint32_t height) {
    return "cannot allocate a " + std::to_string(width) + " x " + std::to_string(height) + " px raster";
}

std::optional<std::string> raster_too_large(uint32_t w, uint32_t h) {
    const double bytes = double(w) * double(h) * 4;
    if (bytes <= 4e9) return std::nullopt;
    return "raster would be " + std::to_string(w) + " x " + std::to_string(h) + " px (" +
           numfmt::fixed(bytes / 1e9, 1) + " GB, limit " + numfmt::shortest(4e9 / 1e9) +
           " GB); reduce the figure size or the dpi";
}

std::variant<Raster, std::string> render_pixmap(const SceneRecord& scene, bool transparent, double scale,
                                                PixelBuffer pixels) {
    scale = usable_scale(scale);
    const auto [w, h] = raster_size(scene, scale);
    if (auto msg = raster_too_large(w, h)) return std::move(*msg);
    const std::string no_memory = cannot_allocate_raster(w, h);
    const uint64_t total = uint64_t{w} * h * 4;
    if (total > std::numeric_limits<size_t>::max()) return no_memory;
    Raster raster;
    if (pixels.data() && pixels.size() == total)
        raster.pixels = std::move(pixels);
    else
        raster.pixels = PixelBuffer::allocate(static_cast<size_t>(total));
    if (!raster.pixels.data()) return no_memory;
    raster.width = w;
    raster.height = h;

    try {
        render_into(raster, scene, transparent, scale);
    } catch (const std::bad_alloc&) {
        return no_memory;  // a layer, cache or tile's working memory
    }
    return raster;
}

namespace {

void render_into(Raster& raster, const SceneRecord& scene, bool transparent, double scale) {
    const uint32_t w = raster.width, h = raster.height;
    const Transform base{scale, 0, 0, scale, 0, 0};
    const BandPlan plan = plan_bands(w, h, scene_work(scene.nodes, base));
    RenderCache cache;
    cache.raster_width = w;
    cache.raster_height = h;
    if (plan.banded) build_render_cache(scene.nodes, base, cache);
    ReachWalk reach{cache.glyphs, {}};
    reach.find_groups(scene.nodes, base);

    std::vector<Tile> tiles;
    for (uint32_t b = 0; b < plan.bands; ++b) {
        const uint32_t y0 = b * plan.rows;
        const uint32_t y1 = std::min<uint64_t>(h, uint64_t{y0} + plan.rows);
        for (uint32_t y = y0; y < y1; y += std::min(kTileSide, y1 - y))
            for (uint32_t x = 0; x < w; x += std::min(kTileSide, w - x))
                tiles.push_back({x, y, std::min(kTileSide, w - x), std::min(kTileSide, y1 - y)});
    }
    // Every tile walks the whole scene: a long label crossing thousands of
    // tiles finds its few glyphs in each through an index made once.
    TextGlyphIndexes text_index;
    if (tiles.size() > 1) build_text_indexes(scene.nodes, text_index);
    uint8_t* buffer = raster.pixels.data();
    const size_t stride = raster.stride();
    const RenderCache* shared = plan.banded ? &cache : nullptr;
    parallel::for_each_index(tiles.size(), [&](size_t i) {
        render_tile(scene, scale, transparent, shared, &reach.groups, &text_index, buffer, stride, tiles[i]);
    });
}

}  // namespace

}  // namespace qb::raster
