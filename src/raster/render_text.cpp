#include "raster/render_text.hpp"

#include <algorithm>
#include <cmath>

#include "raster/render_cache.hpp"
#include "raster/render_path.hpp"
#include "scene/walk.hpp"
#include "text/outline.hpp"

namespace qb::raster {

namespace {

// Glyph outlines for one node's drawing: from the render's shared set when
// there is one (every glyph of the scene is in it), else from the tile's own.
class Outlines {
public:
    explicit Outlines(RenderTarget& target)
        : shared_(target.cache ? &target.cache->glyphs : nullptr), own_(target.glyphs ? *target.glyphs : local_) {}

    const text::GlyphOutline& get(const GlyphRun& run, uint16_t glyph_id) {
        // Runs repeat their glyphs (digits, letters): the last one is kept
        // at hand.
        if (last_ && last_run_ == &run && last_id_ == glyph_id) return *last_;
        const text::GlyphOutline* g = shared_ ? shared_->find(run.font, glyph_id, run.size) : nullptr;
        if (!g) g = &own_.outline(run.font, glyph_id, run.size);
        last_run_ = &run;
        last_id_ = glyph_id;
        last_ = g;
        return *g;
    }

private:
    const text::GlyphPathCache* shared_;
    text::GlyphPathCache local_;
    text::GlyphPathCache& own_;
    const GlyphRun* last_run_ = nullptr;
    uint16_t last_id_ = 0;
    const text::GlyphOutline* last_ = nullptr;
};

// A box in the node's space that holds every point of the glyph outlines
// drawn inside it.
struct LocalBox {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

// The device box that holds the points of `b` under `t`, as
// build_device_path places them (each coordinate rounded to a 32-bit float
// first: a relative error of 2^-24, allowed for with room to spare). Not
// finite when the box or the transform is not.
DeviceBox device_box(const LocalBox& b, const Transform& t) {
    DeviceBox d{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k < 4; ++k) {
        const double x = k & 1 ? b.x1 : b.x0, y = k & 2 ? b.y1 : b.y0;
        const double dx = t.a * x + t.c * y + t.e, dy = t.b * x + t.d * y + t.f;
        d.x0 = std::min(d.x0, dx);
        d.y0 = std::min(d.y0, dy);
        d.x1 = std::max(d.x1, dx);
        d.y1 = std::max(d.y1, dy);
    }
    const double mag = std::max({std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0), std::fabs(b.y1)});
    const double stretch = std::fabs(t.a) + std::fabs(t.b) + std::fabs(t.c) + std::fabs(t.d);
    return d.expand(1 + stretch * mag * 0x1p-22);
}

bool finite(const DeviceBox& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}

// Where a glyph inside device box `b` stands against the visible part. One
// wholly above, below or right of it adds nothing to the coverage of the rows
// and columns that show. One wholly left of it adds the winding it leaves in
// the rows it crosses: zero, up to rounding, to every pixel right of it.
enum class GlyphPlace { Hidden, Left, Shows };

GlyphPlace place_of(const DeviceBox& b, const DeviceBox& visible) {
    if (!finite(b)) return GlyphPlace::Shows;
    const DeviceBox v = visible.expand(2);
    if (!(b.y1 >= v.y0 && b.y0 <= v.y1 && b.x0 <= v.x1)) return GlyphPlace::Hidden;
    return b.x1 < v.x0 ? GlyphPlace::Left : GlyphPlace::Shows;
}

// Glyphs left of the visible part are drawn, so that their rounding residue
// stays in the pixels as it always was, unless a node has more of them than
// this: then they are left out, and a very long label that runs far off to
// the left of a tile no longer costs every tile all of its glyphs.
constexpr size_t kLeftGlyphsDrawn = 1024;

// Calls f(run, glyph, x, y) for every glyph of `node` that can draw: its
// run's size finite and not zero, its origin (x, y) in the node's space
// finite.
template <class F>
void for_each_glyph(const TextNode& node, F&& f) {
    for (const GlyphRun& run : node.runs) {
        if (!std::isfinite(run.size) || run.size == 0) continue;
        for (const PositionedGlyph& g : run.glyphs) {
            const double gx = node.x + double{g.x}, gy = node.y + double{g.y};
            if (std::isfinite(gx) && std::isfinite(gy)) f(run, g, gx, gy);
        }
    }
}

// Draws `node` through its glyph index, with the glyphs (and the order of
// their outlines in the fill) that the plain loop of draw_text_node would
// choose; false, having drawn nothing, when the transform is one the index
// cannot serve (rotated, mirrored or too large), so the plain loop draws.
bool draw_indexed(RenderTarget& target, const TextNode& node, const TextGlyphIndex& index, const Transform& t) {
    if (!(t.a > 0 && t.b == 0 && t.c == 0 && std::isfinite(t.a) && std::isfinite(t.d) && std::isfinite(t.e) &&
          std::isfinite(t.f)))
        return false;
    const double stretch = std::fabs(t.a) + std::fabs(t.d);
    if (!(stretch * index.reach + std::fabs(t.e) + std::fabs(t.f) < 1e300)) return false;
    const DeviceBox v = target.visible.expand(2);
    if (!finite(v)) return false;
    // A glyph shows only when its device box, widened as device_box widens
    // it (at most `margin` with a pixel to spare for rounding here), reaches
    // the visible columns: its left edge at most `hi`, its right edge at
    // least `lo` (so its left edge at least lo - widest).
    const double margin = 2 + stretch * index.reach * 0x1p-22;
    const double hi = (v.x1 + margin - t.e) / t.a;
    const double lo = (v.x0 - margin - t.e) / t.a - index.widest;
    if (!std::isfinite(hi) || !std::isfinite(lo)) return false;
    const auto& e = index.entries;
    const auto by_x0 = [](const TextGlyphIndex::Entry& g, double x) { return g.x0 < x; };
    const size_t end = size_t(std::upper_bound(e.begin(), e.end(), hi, [](double x, const TextGlyphIndex::Entry& g) {
                                  return x < g.x0;
                              }) - e.begin());
    const size_t begin = std::min(end, size_t(std::lower_bound(e.begin(), e.end(), lo, by_x0) - e.begin()));
    // Glyphs before `begin` lie left of the visible part or out of its rows;
    // those after `end` right of it.
    const auto place = [&](const TextGlyphIndex::Entry& g) {
        return place_of(device_box(LocalBox{g.x0, g.y0, g.x1, g.y1}, t), target.visible);
    };
    size_t left = 0;
    for (size_t i = 0; i < end && left <= kLeftGlyphsDrawn; ++i)
        if (place(e[i]) == GlyphPlace::Left) ++left;
    const bool draw_left = left <= kLeftGlyphsDrawn;
    std::vector<const TextGlyphIndex::Entry*> drawn;
    for (size_t i = draw_left ? 0 : begin; i < end; ++i) {
        const GlyphPlace p = place(e[i]);
        if (p == GlyphPlace::Shows || (p == GlyphPlace::Left && draw_left)) drawn.push_back(&e[i]);
    }
    if (drawn.empty()) return true;
    std::sort(drawn.begin(), drawn.end(), [](const auto* a, const auto* b) { return a->order < b->order; });
    Path outline;
    for (const TextGlyphIndex::Entry* g : drawn) text::append_glyph_outline(g->outline->path, g->gx, g->gy, outline);
    DevicePath device;
    if (!build_device_path(outline, t, device)) return true;
    fill_device_path(target, device, 0, 0, node.color, false);
    return true;
}

}  // namespace

void build_text_indexes(const std::vector<Node>& nodes, TextGlyphIndexes& out) {
    walk_leaves(nodes, Transform{1, 0, 0, 1, 0, 0}, [&](const Node& n, const Transform&) {
        const auto* tx = std::get_if<TextNode>(&n);
        if (!tx || tx->color.a == 0 || out.count(tx)) return;
        size_t glyphs = 0;
        for (const GlyphRun& run : tx->runs) glyphs += run.glyphs.size();
        if (glyphs < kIndexedGlyphs || glyphs > UINT32_MAX) return;
        auto index = std::make_unique<TextGlyphIndex>();
        uint32_t order = 0;
        bool usable = true;
        for_each_glyph(*tx, [&](const GlyphRun& run, const PositionedGlyph& g, double gx, double gy) {
            const text::GlyphOutline& o = index->outlines.outline(run.font, g.glyph_id, run.size);
            const uint32_t k = order++;
            if (o.path.points.empty()) return;
            const TextGlyphIndex::Entry entry{o.x0 + gx, o.y0 + gy, o.x1 + gx, o.y1 + gy, gx, gy, &o, k};
            if (!(std::isfinite(entry.x0) && std::isfinite(entry.y0) && std::isfinite(entry.x1) &&
                  std::isfinite(entry.y1))) {
                usable = false;
                return;
            }
            index->widest = std::max(index->widest, entry.x1 - entry.x0);
            index->reach = std::max({index->reach, std::fabs(entry.x0), std::fabs(entry.x1), std::fabs(entry.y0),
                                     std::fabs(entry.y1)});
            index->entries.push_back(entry);
        });
        if (!usable) return;
        std::stable_sort(index->entries.begin(), index->entries.end(),
                         [](const auto& a, const auto& b) { return a.x0 < b.x0; });
        out.emplace(tx, std::move(index));
    });
}

bool text_node_box(const TextNode& node, text::GlyphPathCache& glyphs, double box[4]) {
    LocalBox b;
    for_each_glyph(node, [&](const GlyphRun& run, const PositionedGlyph& g, double gx, double gy) {
        const text::GlyphOutline& o = glyphs.outline(run.font, g.glyph_id, run.size);
        if (o.path.points.empty()) return;
        b.x0 = std::min(b.x0, o.x0 + gx);
        b.y0 = std::min(b.y0, o.y0 + gy);
        b.x1 = std::max(b.x1, o.x1 + gx);
        b.y1 = std::max(b.y1, o.y1 + gy);
    });
    box[0] = b.x0, box[1] = b.y0, box[2] = b.x1, box[3] = b.y1;
    return !b.empty();
}

void draw_text_node(RenderTarget& target, const TextNode& node, const Transform& t) {
    if (node.color.a == 0 || node.runs.empty()) return;
    // A banded render knows each node's box: the bands it misses skip it.
    if (target.cache) {
        const auto it = target.cache->text_boxes.find(&node);
        if (it == target.cache->text_boxes.end()) return;  // no glyph draws anything
        const auto& [x0, y0, x1, y1] = it->second;
        const DeviceBox d = device_box(LocalBox{x0, y0, x1, y1}, t);
        if (finite(d) && !d.touches(target.visible.expand(1))) return;
    }
    // The glyphs of a node share one colour, so the whole node is one fill:
    // the outlines at the glyph positions the shaper chose, exactly where the
    // SVG and PDF writers place them. Glyphs that cannot reach a visible
    // pixel are left out, so a long label costs what shows of it.
    if (target.text_index) {
        const auto it = target.text_index->find(&node);
        if (it != target.text_index->end() && draw_indexed(target, node, *it->second, t)) return;
    }
    Outlines outlines(target);
    const auto place = [&](const text::GlyphOutline& o, double gx, double gy) {
        return place_of(device_box(LocalBox{o.x0 + gx, o.y0 + gy, o.x1 + gx, o.y1 + gy}, t), target.visible);
    };
    size_t left = 0;
    for_each_glyph(node, [&](const GlyphRun& run, const PositionedGlyph& g, double gx, double gy) {
        if (left > kLeftGlyphsDrawn) return;
        const text::GlyphOutline& o = outlines.get(run, g.glyph_id);
        if (!o.path.points.empty() && place(o, gx, gy) == GlyphPlace::Left) ++left;
    });
    const bool draw_left = left <= kLeftGlyphsDrawn;
    Path outline;
    for_each_glyph(node, [&](const GlyphRun& run, const PositionedGlyph& g, double gx, double gy) {
        const text::GlyphOutline& o = outlines.get(run, g.glyph_id);
        if (o.path.points.empty()) return;
        const GlyphPlace p = place(o, gx, gy);
        if (p == GlyphPlace::Shows || (p == GlyphPlace::Left && draw_left))
            text::append_glyph_outline(o.path, gx, gy, outline);
    });
    if (outline.empty()) return;
    DevicePath device;
    if (!build_device_path(outline, t, device)) return;
    fill_device_path(target, device, 0, 0, node.color, false);
}

}  // namespace qb::raster
