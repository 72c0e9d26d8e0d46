/*
 * Turns scene paint (gradients, Gouraud triangle meshes and hatches) into PDF shading objects and
 * content-stream text. Gradients become axial or radial shading dictionaries whose function
 * stitches one ramp per pair of neighbouring stops. Meshes become type-4 shading streams whose
 * coordinates are packed against the points' bounding extent. Hatches become the drawing operators
 * of one tile. With the alpha flag set, each shading is built as a DeviceGray variant carrying
 * opacity instead of RGB, and has_alpha tells whether any opacity differs from 255.
 */
#include "pdf/paint.hpp"

#include <algorithm>
#include <cmath>

#include "scene/paint.hpp"
#include "vector/paint.hpp"

namespace qb::pdf {

namespace {

// With alpha set, only the opacity is written, as one gray component; otherwise R, G and B are
// written, each scaled from 0–255 to 0–1 at four digits.
void put_channels(std::string& out, Color c, bool alpha) {
    if (alpha) {
        put_num(out, c.a / 255.0, 4);
        return;
    }
    put_num(out, c.r / 255.0, 4);
    out += ' ';
    put_num(out, c.g / 255.0, 4);
    out += ' ';
    put_num(out, c.b / 255.0, 4);
}

// Straight interpolation from one colour to the next over [0, 1].
std::string ramp(Color a, Color b, bool alpha) {
    std::string f = "<</FunctionType 2 /Domain [0 1] /C0 [";
    put_channels(f, a, alpha);
    f += "] /C1 [";
    put_channels(f, b, alpha);
    f += "] /N 1>>";
    return f;
}

// The stops as one function of [0, 1]: a ramp between neighbours, stitched
// at their offsets, the end colours held before the first and after the last.
std::string stops_function(const Gradient& g, bool alpha) {
    // Assumes at least one stop. For example, stops at 0.2 red and 0.8 blue gain stops at 0 red
    // and 1 blue, giving three ramps with bounds 0.2 and 0.8.
    std::vector<ColorStop> s = g.stops;
    if (s.front().offset > 0) s.insert(s.begin(), ColorStop{0, s.front().color});
    if (s.back().offset < 1) s.push_back(ColorStop{1, s.back().color});
    // After padding, two stops make a single ramp with nothing to stitch.
    if (s.size() == 2) return ramp(s[0].color, s[1].color, alpha);
    std::string f = "<</FunctionType 3 /Domain [0 1] /Functions [";
    for (size_t i = 1; i < s.size(); ++i) {
        if (i > 1) f += ' ';
        f += ramp(s[i - 1].color, s[i].color, alpha);
    }
    f += "] /Bounds [";
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        if (i > 1) f += ' ';
        put_num(f, s[i].offset, 6);
    }
    f += "] /Encode [";
    // Each sub-ramp has domain [0, 1], so every bound interval is encoded onto that full range.
    for (size_t i = 1; i < s.size(); ++i) f += i > 1 ? " 0 1" : "0 1";
    f += "]>>";
    return f;
}

void put_path(std::string& out, const Path& p) {
    size_t pi = 0;
    for (PathVerb v : p.verbs) {
        // verb_points gives how many points a verb consumes, and pi walks the shared point array
        // in step with the verbs.
        const int n = verb_points(v);
        for (int k = 0; k < n; ++k) {
            put_num(out, p.points[pi + size_t(k)].x);
            out += ' ';
            put_num(out, p.points[pi + size_t(k)].y);
            out += ' ';
        }
        pi += size_t(n);
        out += v == PathVerb::MoveTo ? "m\n" : v == PathVerb::LineTo ? "l\n" : v == PathVerb::CurveTo ? "c\n" : v == PathVerb::QuadTo ? "v\n" : "h\n";
    }
}

void put_rgb_op(std::string& out, Color c, const char* op) {
    put_channels(out, c, false);
    out += ' ';
    out += op;
    out += '\n';
}

}  // namespace

bool has_alpha(const Gradient& g) {
    return std::any_of(g.stops.begin(), g.stops.end(), [](const ColorStop& s) { return s.color.a != 255; });
}

bool has_alpha(const GouraudNode& node) {
    return std::any_of(node.colors.begin(), node.colors.end(), [](Color c) { return c.a != 255; });
}

uint32_t write_gradient_shading(Document& doc, const Gradient& g, bool alpha) {
    // Type 3 takes two circles (x, y, r), and type 2 takes two end points.
    std::string d = g.radial ? "<</ShadingType 3 /ColorSpace " : "<</ShadingType 2 /ColorSpace ";
    d += alpha ? "/DeviceGray" : "/DeviceRGB";
    d += " /Coords [";
    const double radial[6] = {g.x0, g.y0, g.r0, g.x1, g.y1, g.r1};
    const double linear[4] = {g.x0, g.y0, g.x1, g.y1};
    const double* c = g.radial ? radial : linear;
    for (int i = 0; i < (g.radial ? 6 : 4); ++i) {
        if (i) d += ' ';
        put_shortest(d, float(c[i]));
    }
    d += "] /Function ";
    d += stops_function(g, alpha);
    // Extending both ends holds the end colours beyond the gradient's geometry.
    d += " /Extend [true true]>>";
    const uint32_t obj = doc.reserve();
    doc.set(obj, std::move(d));
    return obj;
}

std::optional<uint32_t> write_mesh_shading(Document& doc, const GouraudNode& node, bool alpha) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Point& q : node.points) {
        x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    }
    // An empty point list leaves the bounds infinite, so no shading is written.
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return std::nullopt;
    // A flat extent still needs a decode range of some width.
    if (!(x1 > x0)) x1 = x0 + 1;
    if (!(y1 > y0)) y1 = y0 + 1;
    // Each vertex: a flag byte (every triangle starts afresh), x and y as
    // 32-bit fractions of the extent, then its colour or opacity bytes.
    const size_t per = 1 + 8 + (alpha ? 1 : 3);
    std::vector<uint8_t> data;
    data.reserve(node.points.size() * per);
    auto put32 = [&](double v, double lo, double hi) {
        const double f = std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
        // For example, a point halfway across the extent gives f = 0.5, which rounds to 2147483648
        // and is written big-endian.
        const uint32_t u = uint32_t(std::llround(f * 4294967295.0));
        for (int s = 24; s >= 0; s -= 8) data.push_back(uint8_t(u >> s));
    };
    for (size_t i = 0; i < node.points.size(); ++i) {
        data.push_back(0);
        put32(node.points[i].x, x0, x1);
        put32(node.points[i].y, y0, y1);
        // colors is read by the same index as points, so it must be at least as long.
        const Color c = node.colors[i];
        if (alpha) {
            data.push_back(c.a);
        } else {
            data.push_back(c.r);
            data.push_back(c.g);
            data.push_back(c.b);
        }
    }
    std::string d = "/ShadingType 4 /ColorSpace ";
    d += alpha ? "/DeviceGray" : "/DeviceRGB";
    // Decode maps the 32-bit coordinates back onto the extent and the 8-bit components onto 0–1.
    d += " /BitsPerCoordinate 32 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [";
    put_shortest(d, float(x0));
    d += ' ';
    put_shortest(d, float(x1));
    d += ' ';
    put_shortest(d, float(y0));
    d += ' ';
    put_shortest(d, float(y1));
    d += alpha ? " 0 1]" : " 0 1 0 1 0 1]";
    const uint32_t obj = doc.reserve();
    doc.set_stream(obj, d, data.data(), data.size());
    return obj;
}

std::string hatch_tile(const Hatch& h, const std::optional<Color>& background,
                       const std::function<std::string(double, double)>& alpha_state) {
    std::string out;
    const std::string side = std::to_string(int(kHatchCell));
    // A fully transparent background paints nothing.
    if (background && background->a != 0) {
        if (background->a != 255) {
            out += '/';
            // alpha_state returns the name of a graphics-state resource, applied with gs; the
            // background passes its quantized opacity and 1.
            out += alpha_state(quantize(background->a / 255.0), 1);
            out += " gs\n";
        }
        put_rgb_op(out, *background, "rg");
        out += "0 0 ";
        out += side;
        out += ' ';
        out += side;
        out += " re f\n";
    }
    const HatchShapes shapes = vector::hatch_tile(h);
    const double a = quantize(h.color.a / 255.0);
    // After a translucent background, a gs is emitted even for an opaque hatch, so the
    // background's opacity does not carry over to the hatch. When both are opaque, no gs is
    // written.
    if (h.color.a != 255 || (background && background->a != 255 && background->a != 0)) {
        out += '/';
        out += alpha_state(a, a);
        out += " gs\n";
    }
    if (!shapes.strokes.empty()) {
        put_rgb_op(out, h.color, "RG");
        put_num(out, h.width);
        // Strokes use the hatch's width with butt caps and miter joins.
        out += " w 0 J 0 j\n";
        put_path(out, shapes.strokes);
        out += "S\n";
    }
    if (!shapes.fills.empty()) {
        put_rgb_op(out, h.color, "rg");
        put_path(out, shapes.fills);
        out += "f\n";
    }
    return out;
}

}  // namespace qb::pdf
