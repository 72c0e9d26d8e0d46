// Geometry the vector writers need not spell out: the parts of a path that lie
// wholly outside the rectangle enclosing its clips, farther than its stroke
// can reach. A plot zoomed far into a long series otherwise writes millions
// of points nobody can see.
//
// A run of such segments keeps its two end points (so the joins, caps and
// closing segments there are untouched); the points between are moved onto a
// box around the clip, grown by the stroke's reach and a margin, and points in
// a row along one side of that box collapse into that side's two ends. The
// moved chain never enters the grown box, so neither its stroke nor its
// change to any fill's winding number reaches the clip. A dashed stroke gets
// a short spur out of the box and back, so the chain's length keeps the dash
// phase of everything after it.
#pragma once

#include <optional>
#include <vector>

#include "scene/scene.hpp"

namespace qb::cull {

struct Box {
    double x0, y0, x1, y1;
};

// The box of every point of `path` the writers read (control points
// included), or nullopt when the path has no point or one that is not finite.
std::optional<Box> point_bounds(const Path& path);

// A box in the current group's space that holds everything the enclosing
// clips let through, followed down the tree as groups are entered and left.
class ClipBounds {
public:
    // Entering a group with transform `t` whose clip, in the group's space,
    // lies within `clip` (nullopt for a group without a clip the writer
    // applies).
    void enter(const Transform& t, const std::optional<Box>& clip);
    void leave();

    // The box in the current space; nullopt when nothing encloses it.
    const std::optional<Box>& box() const { return levels_.empty() ? kNone : levels_.back().box; }
    // The current space onto the page.
    const Transform& ctm() const { return levels_.empty() ? kIdentity : levels_.back().ctm; }

private:
    struct Level {
        std::optional<Box> box;
        Transform ctm;
    };
    std::vector<Level> levels_;
    static const std::optional<Box> kNone;
    static const Transform kIdentity;
};

// How a writer puts coordinates into its output: rounded to the nearest whole
// number of 1/`scale`, after a trip through a 32-bit float when
// `through_float` is set.
struct CoordFormat {
    double scale = 1000;
    bool through_float = false;
    double operator()(double v) const;
};

// What a path node's paint asks of the culling.
struct CullPaint {
    // How far the stroke's outline reaches from the path: half the width,
    // times the miter limit for miter joins and sqrt(2) for square caps; 0
    // without a stroke. Not finite, or negative, leaves the path alone.
    double reach = 0;
    // The period of the dash pattern whose phase must be kept; 0 when the
    // stroke is solid.
    double dash_period = 0;
    // Whether the path is filled: every subpath is then closed by a segment
    // back to its start.
    bool fill = false;
};

// The reach of `stroke` under a viewer that applies `miter_limit`.
double stroke_reach(const Stroke& stroke, double miter_limit);

// Writes into `out` the path that draws the same as `path` inside `bounds`
// (the current ClipBounds) and returns true; returns false, `out`
// unspecified, when nothing would be saved: a path within reach of the box,
// no box, a path with a point that is not finite, or too few points outside.
bool cull_outside(const Path& path, const ClipBounds& bounds, const CullPaint& paint, const CoordFormat& fmt,
                  Path& out);

}  // namespace qb::cull
