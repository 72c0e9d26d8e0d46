// Scene methods that are not about a particular kind of content.
#include "python/bind.hpp"

#include "scene/builders.hpp"
#include "scene/paint.hpp"

using namespace qb;
using namespace qb::py;

QB_METHOD(add_path, 1,
    "add_path($self, points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, "
    "dash=None, cap=\"butt\", join=\"round\", fill_rule=\"nonzero\", dash_offset=0.0, hatch=None, "
    "hatch_color=..., hatch_width=1.0, fill_gradient=None)",
    "hatch_color=(0, 0, 0, 255)",
    "Appends a polyline or polygon through `points` ((x, y) tuples in points), stroked\n"
    "and/or filled. `cap` is \"butt\", \"round\" or \"square\"; `join` \"miter\", \"round\" or\n"
    "\"bevel\"; `fill_rule` \"nonzero\" or \"evenodd\"; `dash` alternating on/off lengths,\n"
    "started `dash_offset` points into the pattern (wrapped; non-finite offsets are 0).\n"
    "`hatch` is a pattern of \"/\", \"\\\\\", \"|\", \"-\", \"+\", \"x\", \"o\", \"O\", \".\" and \"*\" (a\n"
    "character repeated is denser) drawn in `hatch_color`, lines `hatch_width` points\n"
    "wide, over the fill or alone, on a grid anchored to the page. `fill_gradient`, in\n"
    "place of `fill_color`, is (\"linear\", (x0, y0, x1, y1), stops) or (\"radial\",\n"
    "(x0, y0, r0, x1, y1, r1), stops) in the path's coordinates, with at least two\n"
    "stops (offset, colour), padded beyond its ends.",
    [](SceneWrite scene, std::vector<std::array<double, 2>> points, std::optional<Color> stroke_color,
       double stroke_width, std::optional<Color> fill_color, bool close, std::optional<std::vector<double>> dash,
       std::string cap, std::string join, std::string fill_rule, double dash_offset,
       std::optional<std::string> hatch, Color hatch_color, double hatch_width,
       std::optional<std::tuple<std::string, std::vector<double>, std::vector<std::tuple<double, Color>>>>
           fill_gradient) {
        // Every paint is checked before anything is appended.
        std::shared_ptr<const Hatch> hatching = hatch ? make_hatch(*hatch, hatch_color, hatch_width) : nullptr;
        // The three tuple parts are the gradient kind name, its geometry numbers and its (offset,
        // colour) stops. make_gradient receives them in that order.
        std::optional<GradientFill> gradient;
        if (fill_gradient)
            gradient = make_gradient(std::get<0>(*fill_gradient), std::get<1>(*fill_gradient),
                                     std::get<2>(*fill_gradient));
        // The node's stroke, fill and dash settings all come from make_path_node. The paints built
        // above are attached afterwards.
        PathNode node = make_path_node(points, stroke_color, stroke_width, fill_color, close, dash, cap, join,
                                       fill_rule, dash_offset);
        if (gradient) {
            // A gradient overrides the fill that make_path_node set: node.fill becomes the
            // gradient's solid colour, so fill_color has no effect whenever fill_gradient is
            // given.
            node.fill = gradient->solid;
            node.gradient = std::move(gradient->gradient);
        }
        // hatching is a null pointer when hatch is None, which leaves the node without a hatch.
        node.hatch = std::move(hatching);
        // The node is pushed only after every step above has succeeded, so a raised error leaves
        // the scene's content unchanged.
        scene.builder().push_node(std::move(node));
    })

QB_METHOD(begin_group, 13,
    "begin_group($self, a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None, blend=\"normal\")", "",
    "Opens a group: its content is mapped by (a, b, c, d, e, f) into the parent's space,\n"
    "clipped to the rectangle `clip` (x, y, w, h) or the circle `clip_circle` (cx, cy, r)\n"
    "in the group's own space, and composited as a whole with `opacity`. `blend` names a\n"
    "blend mode of W3C Compositing and Blending (\"normal\", \"multiply\", \"screen\",\n"
    "\"overlay\", \"darken\", \"lighten\", \"color-dodge\", \"color-burn\", \"hard-light\",\n"
    "\"soft-light\", \"difference\", \"exclusion\", \"hue\", \"saturation\", \"color\",\n"
    "\"luminosity\"): the group is drawn on its own, then blended onto what lies below;\n"
    "any other name raises ValueError.",
    [](SceneWrite scene, double a, double b, double c, double d, double e, double f,
       std::optional<std::array<double, 4>> clip, float opacity, std::optional<std::array<double, 3>> clip_circle,
       std::string blend) {
        // The blend name is parsed before begin_group, so an unknown name raises before any group
        // is opened and the open-group nesting stays as it was.
        const BlendMode mode = parse_blend(blend);
        // The six coefficients are passed to Transform in the order a to f. Both clip forms are
        // handed to make_group, which combines them with opacity and the blend mode.
        scene.builder().begin_group(make_group(Transform{a, b, c, d, e, f}, clip, opacity, clip_circle, mode));
    })

QB_METHOD(end_group, 14, "end_group($self)", "",
    "Closes the innermost open group; does nothing when none is open.",
    [](SceneWrite scene) { scene.builder().end_group(); })

QB_METHOD(add_gouraud_triangles, 22, "add_gouraud_triangles($self, points, colors)", "",
    "Appends triangles whose colour is interpolated linearly between their corners:\n"
    "`points` an N x 2 array of (x, y) in points and `colors` an N x 4 array of RGBA\n"
    "values 0..255, N a multiple of 3, one triangle per three rows.",
    [](SceneWrite scene, PointRows points, ColorRows colors) {
        // Building the triangles runs without the interpreter lock, and the point and colour
        // arrays are moved into it. push_node follows once the lock is held again, so the scene
        // builder is only changed under the lock.
        GouraudNode node =
            without_gil([&] { return make_gouraud(std::move(points.points), std::move(colors.colors)); });
        scene.builder().push_node(std::move(node));
    })
