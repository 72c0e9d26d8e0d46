// Scene paths as device-space geometry that cairo can take safely: points
// transformed in double precision, checked finite, culled against the visible
// part of the tile, and clipped down when they lie so far out that cairo's
// 24.8 fixed-point coordinates would wrap. Everything that draws a path (path
// nodes, clips, markers, glyph outlines) goes through here, so no cairo context
// is ever handed a coordinate, matrix or dash pattern that would put it into
// an error state.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "raster/render_target.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// A path normalised for drawing: every subpath starts with a move-to, a
// move-to directly followed by another keeps only the second, quad-tos are
// raised to cubics, no close-path repeats, and no move-to dangles at the end.
// Verbs are MoveTo, LineTo, CurveTo and Close only.
struct DevicePath {
    std::vector<PathVerb> verbs;
    std::vector<Point> points;  // device pixels of the tile
    DeviceBox bounds;           // of every point, control points included

    // For long paths, runs of kChunkVerbs verbs with their bounds (the point
    // each run starts from included), so that a band can step over the runs
    // that cannot reach it. `lines_only` runs hold line-tos alone.
    struct Chunk {
        DeviceBox bounds;
        uint32_t verb_end = 0;   // one past the run's last verb
        uint32_t point_end = 0;  // one past the run's last point
        bool lines_only = false;
    };
    static constexpr size_t kChunkVerbs = 64;
    std::vector<Chunk> chunks;

    void clear() {
        verbs.clear();
        points.clear();
        chunks.clear();
    }
};

// Walks the runs of a DevicePath alongside a loop over its verbs (verb vi,
// asked in increasing order): skippable(vi, far) gives the run that starts
// at verb vi when it holds line-tos alone and far(run) says it changes
// nothing, else null. A loop that passes over such a run whole goes on at
// its verb_end and point_end, with the pen at its last point.
class RunWalk {
public:
    explicit RunWalk(const DevicePath& p) : chunks_(p.chunks) {}
    template <class Far>
    const DevicePath::Chunk* skippable(size_t vi, Far&& far) {
        if (next_ >= chunks_.size() || vi != (next_ == 0 ? 0 : chunks_[next_ - 1].verb_end)) return nullptr;
        const DevicePath::Chunk& c = chunks_[next_++];
        return c.lines_only && far(c) ? &c : nullptr;
    }

private:
    const std::vector<DevicePath::Chunk>& chunks_;
    size_t next_ = 0;
};

// The stroke settings handed to cairo. `dash` is set only for a usable
// pattern (dash_period above 0), an odd count of lengths given twice over;
// anything else strokes solid.
struct RasterStroke {
    double width = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Round;
    std::optional<std::vector<double>> dash;
    double dash_offset = 0;  // within the pattern's period
};

RasterStroke to_raster_stroke(const Stroke& stroke);

// `path` under `t` into `out`; false when it cannot be drawn: fewer than two
// points once normalised, or a coordinate that is not finite (as a 32-bit
// float in scene space, or after the transform).
bool build_device_path(const Path& path, const Transform& t, DevicePath& out);

// Fills `path` moved by (dx, dy) with a solid colour.
void fill_device_path(RenderTarget& target, const DevicePath& path, double dx, double dy, Color color,
                      bool even_odd);

// For paints other than one colour: cuts the fill of `path` moved by (dx,
// dy) down to the tile as fill_device_path does and calls `paint(strip,
// path, dx, dy)` for each strip of pixels it may cover (clip box and surface
// applied), with the (possibly clipped) path to scan-convert there. Nothing
// when the target has no pixels of its own to draw into.
using StripPainter = std::function<void(const PixelBox&, const DevicePath&, double, double)>;
void paint_strips(RenderTarget& target, const DevicePath& path, double dx, double dy, const StripPainter& paint);

// The edges of every subpath of `p` moved by (dx, dy), closed, into `r`,
// skipping what lies outside the rows of `rows`.
void add_path_edges(CoverageRasterizer& r, const DevicePath& p, double dx, double dy, const PixelBox& rows);

// Strokes `path` moved by (dx, dy). `linear` is the transform whose linear
// part shapes the pen and scales the width and dashes (its translation is
// ignored): the stroke is laid out in the node's own space.
void stroke_device_path(RenderTarget& target, const DevicePath& path, double dx, double dy,
                        const RasterStroke& stroke, Color color, const Transform& linear);

enum class ClipResult { Unbuildable, Empty, Applied };

// Intersects the clips in force with the clip path under `t` (anti-aliased):
// cairo's, and target.clip_box / clip_mask; narrows target.visible. Applied
// means the context state was saved (cairo_save) before the clip was added:
// the caller restores it, and the target's visible box and clip fields, when
// the group is done. Unbuildable leaves everything as it
// was (the outer clip stays in force); Empty means nothing inside can show
// (the clip misses the tile) and also leaves everything as it was.
ClipResult apply_clip(RenderTarget& target, const ClipPath& clip, const Transform& t);

void draw_path_node(RenderTarget& target, const PathNode& node, const Transform& t);

}  // namespace qb::raster
