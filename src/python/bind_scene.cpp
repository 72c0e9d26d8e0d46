// Scene methods that are not about a particular kind of content.
#include "python/bind.hpp"

#include "scene/builders.hpp"

using namespace qb;
using namespace qb::py;

QB_METHOD(add_path, 1,
    "add_path($self, points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, "
    "dash=None, cap=\"butt\", join=\"round\", fill_rule=\"nonzero\")",
    "",
    "Appends a polyline or polygon through `points` ((x, y) tuples in points), stroked\n"
    "and/or filled. `cap` is \"butt\", \"round\" or \"square\"; `join` \"miter\", \"round\" or\n"
    "\"bevel\"; `fill_rule` \"nonzero\" or \"evenodd\"; `dash` alternating on/off lengths.",
    [](SceneWrite scene, std::vector<std::array<double, 2>> points, std::optional<Color> stroke_color,
       double stroke_width, std::optional<Color> fill_color, bool close, std::optional<std::vector<double>> dash,
       std::string cap, std::string join, std::string fill_rule) {
        scene.builder().push_node(make_path_node(points, stroke_color, stroke_width, fill_color, close, dash,
                                                 cap, join, fill_rule));
    })

QB_METHOD(begin_group, 13,
    "begin_group($self, a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None)", "",
    "Opens a group: its content is mapped by (a, b, c, d, e, f) into the parent's space,\n"
    "clipped to the rectangle `clip` (x, y, w, h) or the circle `clip_circle` (cx, cy, r)\n"
    "in the group's own space, and composited as a whole with `opacity`.",
    [](SceneWrite scene, double a, double b, double c, double d, double e, double f,
       std::optional<std::array<double, 4>> clip, float opacity, std::optional<std::array<double, 3>> clip_circle) {
        scene.builder().begin_group(make_group(Transform{a, b, c, d, e, f}, clip, opacity, clip_circle));
    })

QB_METHOD(end_group, 14, "end_group($self)", "",
    "Closes the innermost open group; does nothing when none is open.",
    [](SceneWrite scene) { scene.builder().end_group(); })
