// Data series, markers and images: whole arrays in one call, no per-point Python work.
#include "python/bind.hpp"

#include "scene/images.hpp"
#include "scene/markers.hpp"
#include "scene/series.hpp"

using namespace qb;
using namespace qb::py;

namespace {

// Packs the two scale names and the affine coefficients into a DataMap. It is shared by every
// xform method here, and each call parses the scale names afresh.
DataMap data_map(double ax, double bx, double ay, double by, const std::string& x_scale,
                 const std::string& y_scale) {
    // The brace initialiser is positional: the x scale, the y scale, then ax, bx, ay and by. This
    // matches how the arguments map x to bx + ax*x and y to by + ay*y.
    return DataMap{ScaleFn::parse(x_scale), ScaleFn::parse(y_scale), ax, bx, ay, by};
}

}  // namespace

QB_METHOD(add_band_xform, 2,
    "add_band_xform($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, "
    "x_scale=\"linear\", y_scale=\"linear\")",
    "",
    "Appends the filled band between the curves (seq, lo) and (seq, hi) in one call, the\n"
    "data mapped through the scales and (bx + ax*x, by + ay*y). With `swap_axes` the band\n"
    "runs vertically: (lo, seq) to (hi, seq). Non-finite and out-of-domain points are left\n"
    "out; nothing is added when fewer than three drawable points remain.",
    [](SceneWrite scene, F64Data seq, F64Data lo, F64Data hi, double ax, double bx, double ay, double by,
       Color fill_color, bool swap_axes, std::string x_scale, std::string y_scale) {
        // make_band returns an optional that is empty when too few drawable points remain. The
        // scene is then left untouched instead of receiving an empty node.
        auto node = make_band(seq, lo, hi, data_map(ax, bx, ay, by, x_scale, y_scale), fill_color, swap_axes);
        if (node) scene.builder().push_node(std::move(*node));
    })

QB_METHOD(add_line_xform, 3,
    "add_line_xform($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, "
    "cap=\"round\", join=\"round\", simplify=True, simplify_threshold=0.1, x_scale=\"linear\", "
    "y_scale=\"linear\", dash_offset=0.0)",
    "",
    "Appends a polyline through the data points (xs[i], ys[i]) in one call, each mapped\n"
    "through the scales (\"linear\", \"log\", \"symlog\", \"symlog:<threshold>\", \"logit\") and\n"
    "then (bx + ax*x, by + ay*y). NaN, infinite and out-of-domain points break the line.\n"
    "With `simplify`, points that stay within `simplify_threshold` points of the line\n"
    "through their neighbours are dropped. `dash` starts `dash_offset` points into itself.",
    // The arrays are read in place (F64View): the whole call holds the
    // interpreter lock, and the node keeps only the points it draws.
    [](SceneWrite scene, F64View xs, F64View ys, double ax, double bx, double ay, double by, Color stroke_color,
       double stroke_width, std::optional<std::vector<double>> dash, std::string cap, std::string join,
       bool simplify, double simplify_threshold, std::string x_scale, std::string y_scale, double dash_offset) {
        // LineStyle is initialised by position, so the order of colour, width, dash, cap, join,
        // simplify, threshold and offset must match its member order. The dash list is moved in.
        LineStyle style{stroke_color, stroke_width, std::move(dash), cap, join, simplify, simplify_threshold,
                        dash_offset};
        // make_line runs on the Python arrays before anything is pushed, so the points it keeps
        // are owned by the node and not by the caller's buffers.
        scene.builder().push_node(make_line(xs, ys, data_map(ax, bx, ay, by, x_scale, y_scale), style));
    })

QB_METHOD(add_markers_xform, 4,
    "add_markers_xform($self, xs, ys, ax, bx, ay, by, marker, diameter, fill_color, edge_color=None, "
    "edge_width=1.0, x_scale=\"linear\", y_scale=\"linear\")",
    "",
    "Appends one marker per data point in one call, all with the same fill. `marker` is\n"
    "\"+\", \"x\", \"s\", \"D\", \"^\", \"v\" or anything else for a circle; `diameter` in points.\n"
    "\"+\" and \"x\" are stroked in `edge_color` (or `fill_color`) at least 1 point wide.",
    [](SceneWrite scene, F64Data xs, F64Data ys, double ax, double bx, double ay, double by, std::string marker,
       double diameter, Color fill_color, std::optional<Color> edge_color, double edge_width,
       std::string x_scale, std::string y_scale) {
        // Every marker gets the single fill_color. edge_color stays optional, and it is
        // make_markers that falls back to fill_color for the stroked shapes.
        scene.builder().push_node(make_markers(xs, ys, data_map(ax, bx, ay, by, x_scale, y_scale), marker,
                                               diameter, fill_color, edge_color, edge_width));
    })

QB_METHOD(add_markers_xform_colored, 5,
    "add_markers_xform_colored($self, xs, ys, ax, bx, ay, by, marker, diameter, colors, edge_color=None, "
    "edge_width=1.0, x_scale=\"linear\", y_scale=\"linear\")",
    "",
    "Appends one marker per data point in one call, each filled with its own entry of\n"
    "`colors`. Points dropped for being non-finite or out of the scale's domain drop their\n"
    "colour too; only as many points as there are colours are considered.",
    [](SceneWrite scene, F64Data xs, F64Data ys, double ax, double bx, double ay, double by, std::string marker,
       double diameter, std::vector<Color> colors, std::optional<Color> edge_color, double edge_width,
       std::string x_scale, std::string y_scale) {
        // colors arrives as this call's own vector. Pairing points with colours, and truncating to
        // the shorter list, happens inside make_markers_colored.
        scene.builder().push_node(make_markers_colored(xs, ys, data_map(ax, bx, ay, by, x_scale, y_scale),
                                                       marker, diameter, colors, edge_color, edge_width));
    })

QB_METHOD(add_colormapped_image, 6,
    "add_colormapped_image($self, values, width, height, vmin, vmax, lut, origin_upper, x, y, w, h, "
    "norm=\"linear\", flip_x=False)",
    "",
    "Colormaps a 2D field and adds it as an image, the value-to-colour lookup done here:\n"
    "`values` holds width*height numbers in row-major data order, `lut` is a 256-entry RGBA\n"
    "table of 1024 bytes, and non-finite (or out-of-domain) values become transparent.\n"
    "`origin_upper` puts data row 0 at the top of the rectangle; `flip_x` mirrors the\n"
    "columns for an axis running right to left. Both flips are resolved into the pixels,\n"
    "because the destination rectangle is normalised before any output sees it.",
    // The values are read in place (F64View): the whole call holds the
    // interpreter lock, and the image keeps only its own normalised copy.
    [](SceneWrite scene, F64View values, uint32_t width, uint32_t height, double vmin, double vmax, Bytes lut,
       bool origin_upper, double x, double y, double w, double h, std::string norm, bool flip_x) {
        // The lookup table bytes are moved into the image builder. The colormapping, the row and
        // column flips and the rectangle normalising all happen inside make_colormapped_image.
        scene.builder().push_node(make_colormapped_image(values, width, height, vmin, vmax, std::move(lut.data),
                                                         origin_upper, x, y, w, h, norm, flip_x));
    })

QB_METHOD(add_image, 12,
    "add_image($self, rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)",
    "",
    "Adds an RGBA8 image (straight alpha, width*height*4 bytes, first row on top) filling\n"
    "the rectangle (x, y, w, h). `flip_x` / `flip_y` mirror the pixel grid for an inverted\n"
    "axis: orientation is resolved into the pixels rather than passed down as a negative\n"
    "extent. A buffer of any other length raises ValueError.",
    [](SceneWrite scene, Bytes rgba, uint32_t width, uint32_t height, double x, double y, double w, double h,
       bool flip_x, bool flip_y) {
        // The pixel buffer is moved into make_image, which checks its length against
        // width*height*4 and applies both flips to the pixels.
        scene.builder().push_node(make_image(std::move(rgba.data), width, height, x, y, w, h, flip_x, flip_y));
    })
