#include "svg/svg_writer.hpp"

#include <cmath>
#include <map>
#include <vector>

#include "vector/clip_cull.hpp"
#include "scene/paint.hpp"
#include "scene/resample.hpp"
#include "scene/walk.hpp"
#include "svg/svg_fonts.hpp"
#include "svg/svg_image.hpp"
#include "text/shape.hpp"
#include "vector/paint.hpp"
#include "util/numfmt.hpp"
#include "util/xml.hpp"

namespace qb::svg {

namespace {


using numfmt::append_f3;

void append_hex(std::string& out, uint8_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += kHex[v >> 4];
    out += kHex[v & 15];
}

void append_color(std::string& out, Color c) {
    out += '#';
    append_hex(out, c.r);
    append_hex(out, c.g);
    append_hex(out, c.b);
}

void append_opacity(std::string& out, const char* name, uint8_t alpha) {
    out += ' ';
    out += name;
    out += "=\"";
    append_f3(out, alpha / 255.0);
    out += '"';
}

void append_path_data(std::string& out, const Path& path) {
    const size_t start = out.size();
    size_t pi = 0;
    auto pt = [&](const Point& p) {
        append_f3(out, p.x);
        out += ' ';
        append_f3(out, p.y);
    };
    for (PathVerb v : path.verbs) {
        const int np = verb_points(v);
        if (pi + np > path.points.size()) break;  // a malformed path ends where its points do
        switch (v) {
        case PathVerb::MoveTo: out += 'M'; break;
        case PathVerb::LineTo: out += 'L'; break;
        case PathVerb::QuadTo: out += 'Q'; break;
        case PathVerb::CurveTo: out += 'C'; break;
        case PathVerb::Close: out += 'Z'; break;
        }
        for (int k = 0; k < np; ++k) {
            if (k) out += ' ';
            pt(path.points[pi + k]);
        }
        pi += np;
        out += ' ';
    }
    if (out.size() > start) out.pop_back();
}

// Fill, fill rule and stroke attributes, shared by paths and marker groups.
// A `fill_ref` (the id of a gradient or pattern) paints the fill instead of
// the colour.
void append_paint(std::string& out, const std::optional<Color>& fill, bool even_odd,
                  const std::optional<Stroke>& stroke, bool with_dash, std::string_view fill_ref = {}) {
    if (!fill_ref.empty()) {
        out += " fill=\"url(#";
        out += fill_ref;
        out += ")\"";
    } else if (fill) {
        out += " fill=\"";
        append_color(out, *fill);
        out += '"';
        if (fill->a != 255) append_opacity(out, "fill-opacity", fill->a);
    } else {
        out += " fill=\"none\"";
    }
    if (even_odd) out += " fill-rule=\"evenodd\"";
    if (!stroke) {
        out += " stroke=\"none\"";
        return;
    }
    out += " stroke=\"";
    append_color(out, stroke->color);
    out += "\" stroke-width=\"";
    append_f3(out, stroke->width);
    out += '"';
    if (stroke->color.a != 255) append_opacity(out, "stroke-opacity", stroke->color.a);
    if (stroke->cap == LineCap::Round) out += " stroke-linecap=\"round\"";
    if (stroke->cap == LineCap::Square) out += " stroke-linecap=\"square\"";
    if (stroke->join == LineJoin::Round) out += " stroke-linejoin=\"round\"";
    if (stroke->join == LineJoin::Bevel) out += " stroke-linejoin=\"bevel\"";
    if (with_dash && dash_period(*stroke) > 0) {
        out += " stroke-dasharray=\"";
        for (size_t i = 0; i < stroke->dash->size(); ++i) {
            if (i) out += ',';
            append_f3(out, (*stroke->dash)[i]);
        }
        out += '"';
        if (stroke->dash_offset != 0) {
            out += " stroke-dashoffset=\"";
            append_f3(out, stroke->dash_offset);
            out += '"';
        }
    }
}

void append_matrix(std::string& out, const char* name, const Transform& t) {
    out += ' ';
    out += name;
    out += "=\"matrix(";
    const double v[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
    for (int i = 0; i < 6; ++i) {
        if (i) out += ',';
        append_f3(out, v[i]);
    }
    out += ")\"";
}

// The gradient's element, in the user space of the path it fills.
std::string gradient_element(const Gradient& g, const std::string& id) {
    std::string out;
    out += g.radial ? "<radialGradient id=\"" : "<linearGradient id=\"";
    out += id;
    out += "\" gradientUnits=\"userSpaceOnUse\"";
    auto attr = [&](const char* name, double v) {
        out += ' ';
        out += name;
        out += "=\"";
        out += numfmt::shortest(v);
        out += '"';
    };
    if (g.radial) {
        // SVG's focal circle is the start circle, its outer circle the end.
        attr("cx", g.x1);
        attr("cy", g.y1);
        attr("r", g.r1);
        attr("fx", g.x0);
        attr("fy", g.y0);
        if (g.r0 != 0) attr("fr", g.r0);
    } else {
        attr("x1", g.x0);
        attr("y1", g.y0);
        attr("x2", g.x1);
        attr("y2", g.y1);
    }
    out += '>';
    for (const ColorStop& s : g.stops) {
        out += "<stop offset=\"";
        out += numfmt::shortest(s.offset);
        out += "\" stop-color=\"";
        append_color(out, s.color);
        out += '"';
        if (s.color.a != 255) append_opacity(out, "stop-opacity", s.color.a);
        out += "/>";
    }
    out += g.radial ? "</radialGradient>\n" : "</linearGradient>\n";
    return out;
}

// A tile of the hatch on the page's grid (`page` maps the page to the user
// space of the path it fills), over `background` when there is one: one
// element then paints fill and hatch.
std::string hatch_element(const Hatch& h, const std::optional<Color>& background, const Transform& page,
                          const std::string& id) {
    std::string out = "<pattern id=\"";
    out += id;
    out += "\" patternUnits=\"userSpaceOnUse\" width=\"";
    out += numfmt::shortest(kHatchCell);
    out += "\" height=\"";
    out += numfmt::shortest(kHatchCell);
    out += '"';
    if (!page.is_identity()) append_matrix(out, "patternTransform", page);
    out += '>';
    if (background && background->a != 0) {
        out += "<rect width=\"";
        out += numfmt::shortest(kHatchCell);
        out += "\" height=\"";
        out += numfmt::shortest(kHatchCell);
        out += "\" fill=\"";
        append_color(out, *background);
        out += '"';
        if (background->a != 255) append_opacity(out, "fill-opacity", background->a);
        out += "/>";
    }
    const HatchShapes shapes = vector::hatch_tile(h);
    // The tile's lines are stroked and its dots and stars filled, both in the hatch colour.
    const auto shape = [&](const Path& path, bool stroked) {
        if (path.empty()) return;
        out += "<path d=\"";
        append_path_data(out, path);
        out += stroked ? "\" fill=\"none\" stroke=\"" : "\" fill=\"";
        append_color(out, h.color);
        if (stroked) {
            out += "\" stroke-width=\"";
            append_f3(out, h.width);
        }
        out += '"';
        if (h.color.a != 255) append_opacity(out, stroked ? "stroke-opacity" : "fill-opacity", h.color.a);
        out += "/>";
    };
    shape(shapes.strokes, true);
    shape(shapes.fills, false);
    out += "</pattern>\n";
    return out;
}

struct Writer {
    cull::ClipBounds bounds;  // also the transform in force, for image resampling
    Path culled;
    double dpi = 200;
    uint32_t clip_count = 0;
    uint32_t marker_count = 0;
    const FontTable* fonts = nullptr;
    std::string content;
    std::string definitions;
    // Paint definitions written so far, by their text (ids left out), so a
    // hundred bars of one hatch share one pattern.
    std::map<std::string, std::string> paints;

    // The id of the definition `make(id)` writes, made once per distinct text.
    template <class Make>
    std::string paint_id(const char* prefix, Make&& make) {
        const std::string key = make(std::string());
        const auto it = paints.find(key);
        if (it != paints.end()) return it->second;
        std::string id = prefix + std::to_string(paints.size());
        definitions += make(id);
        paints.emplace(key, id);
        return id;
    }

    // Writes `list` and the groups under it, each group's element around
    // its children.
    void nodes(const std::vector<Node>& list) {
        struct Open {};
        Open root;
        walk_nodes(
            list, root,
            [this](const Group& g, const Open&, Open&) {
                open(g);
                return true;
            },
            [this](const Node& n, const Open&) { std::visit([this](const auto& v) { write(v); }, n); },
            [this](const Open&, const Open&) {
                bounds.leave();
                content += "</g>\n";
            });
    }

    void write(const PathNode& p) {
        // Geometry far outside the enclosing clips is not written point by
        // point; a dashed stroke keeps its phase where it resumes.
        cull::CullPaint paint;
        paint.fill = p.fill.has_value();
        if (p.stroke) {
            paint.reach = cull::stroke_reach(*p.stroke, 4.0);  // the miter limit viewers apply
            paint.dash_period = dash_period(*p.stroke);  // 0 for a solid stroke, written without a pattern
        }
        paint.fill |= p.hatch != nullptr;
        const bool culled_some = cull::cull_outside(p.path, bounds, paint, cull::CoordFormat{1000, false}, culled);
        const Path& data = culled_some ? culled : p.path;
        std::string gradient, hatch;
        if (p.gradient)
            gradient = paint_id("grad", [&](const std::string& id) { return gradient_element(*p.gradient, id); });
        const std::optional<Transform> page = p.hatch ? vector::inverse(bounds.ctm()) : std::nullopt;
        if (page) {
            // Over the fill colour in one pattern; over a gradient on its own.
            const std::optional<Color> under = p.gradient ? std::nullopt : p.fill;
            hatch = paint_id("hatch", [&](const std::string& id) { return hatch_element(*p.hatch, under, *page, id); });
        }
        if (!gradient.empty() && !hatch.empty()) {
            content += "<path d=\"";
            append_path_data(content, data);
            content += '"';
            append_paint(content, p.fill, p.even_odd, std::nullopt, false, gradient);
            content += "/>\n";
        }
        content += "<path d=\"";
        append_path_data(content, data);
        content += '"';
        append_paint(content, p.fill, p.even_odd, p.stroke, true, hatch.empty() ? gradient : hatch);
        content += "/>\n";
    }

    void write(const GouraudNode& g) {
        // Browsers have no mesh gradients: the mesh goes in as an image at the
        // output's resolution, rasterised by the rule every output follows.
        if (g.points.size() < 3) return;
        double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
        for (const Point& q : g.points) {
            x0 = std::min(x0, q.x), y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
        }
        if (!(x1 > x0) || !(y1 > y0)) return;
        const Transform& ctm = bounds.ctm();
        const double r = std::isfinite(dpi) && dpi > 0 ? dpi : 200.0;
        const double dw = std::hypot(ctm.a, ctm.b) * (x1 - x0) * r / 72, dh = std::hypot(ctm.c, ctm.d) * (y1 - y0) * r / 72;
        if (!std::isfinite(dw) || !std::isfinite(dh) || !(dw > 0) || !(dh > 0)) return;
        const auto [w, h] = budget_pixel_size(dw, dh);
        auto pixels = std::make_shared<ImageBuffer<uint8_t>>(std::vector<uint8_t>(size_t{w} * h * 4, 0));
        const double sx = w / (x1 - x0), sy = h / (y1 - y0);
        uint8_t* px = const_cast<uint8_t*>(pixels->data());
        scan_gouraud(g, Transform{sx, 0, 0, sy, -x0 * sx, -y0 * sy}, 0, 0, int(w), int(h),
                     [&](int x, int y, const double (&c)[4]) {
                         uint8_t* d = px + (size_t(y) * w + size_t(x)) * 4;
                         // Later triangles go over earlier ones, as in the raster.
                         const double a = std::clamp(c[3], 0.0, 255.0) / 255, da = d[3] / 255.0;
                         const double oa = a + da * (1 - a);
                         for (int k = 0; k < 3; ++k) {
                             const double v = std::clamp(c[k], 0.0, 255.0);
                             d[k] = uint8_t(std::lround(oa > 0 ? (v * a + d[k] * da * (1 - a)) / oa : 0));
                         }
                         d[3] = uint8_t(std::lround(oa * 255));
                     });
        ImageNode node;
        node.x0 = x0, node.y0 = y0, node.x1 = x1, node.y1 = y1;
        node.image.rgba = std::move(pixels);
        node.image.width = w;
        node.image.height = h;
        write_image(content, node, ctm, dpi);
    }

    void write(const TextNode& t) {
        // Runs lie end to end from the node's origin, in display order.
        double pen = 0;
        for (const GlyphRun& run : t.runs) {
            double width = 0;
            for (const PositionedGlyph& g : run.glyphs) width += double{g.advance};
            const double start = pen;
            pen += width;
            if (run.glyphs.empty()) continue;
            const std::string* family = fonts->family(run.font);
            if (!family) continue;  // a run without font bytes has nothing to show
            const bool each = text::one_glyph_per_character(run);
            content += "<text x=\"";
            if (each) {
                // Glyphs that stand one for one for their characters keep
                // their own places: the browser draws exactly our advances.
                for (size_t i = 0; i < run.glyphs.size(); ++i) {
                    if (i) content += ' ';
                    append_f3(content, t.x + double{run.glyphs[i].x});
                }
                content += "\" y=\"";
                for (size_t i = 0; i < run.glyphs.size(); ++i) {
                    if (i) content += ' ';
                    append_f3(content, t.y + double{run.glyphs[i].y});
                }
            } else {
                // Joined, reordered or stacked glyphs: the browser shapes the
                // run whole with the same face, direction and script, from
                // where it starts (its right end when it runs right to left).
                append_f3(content, t.x + (run.rtl ? start + width : start));
                content += "\" y=\"";
                append_f3(content, t.y);
            }
            content += "\" font-family=\"'";
            content += *family;
            content += "', sans-serif\" font-size=\"";
            numfmt::append_shortest(content, run.size);
            content += "\" fill=\"";
            append_color(content, t.color);
            content += '"';
            if (t.color.a != 255) append_opacity(content, "opacity", t.color.a);
            if (!each) content += run.rtl ? " direction=\"rtl\" unicode-bidi=\"bidi-override\""
                                          : " direction=\"ltr\" unicode-bidi=\"bidi-override\"";
            content += " xml:space=\"preserve\">";
            append_xml_escaped(content, run.text);
            content += "</text>\n";
        }
    }

    void write(const ImageNode& im) { write_image(content, im, bounds.ctm(), dpi); }

    void write(const MarkersNode& m) {
        if (m.positions.empty()) return;
        std::string id = "m";
        id += std::to_string(marker_count++);
        definitions += "<path id=\"";
        definitions += id;
        definitions += "\" d=\"";
        append_path_data(definitions, m.stamp);
        definitions += "\"/>\n";
        content += "<g";
        append_paint(content, m.fill, m.even_odd, m.stroke, false);
        content += ">\n";
        auto use = [&](const Point& p) {
            content += "<use xlink:href=\"#";
            content += id;
            content += "\" x=\"";
            append_f3(content, p.x);
            content += "\" y=\"";
            append_f3(content, p.y);
            content += '"';
        };
        if (!m.colors) {
            for (const Point& p : m.positions) {
                use(p);
                content += "/>\n";
            }
        } else {
            const size_t n = std::min(m.positions.size(), m.colors->size());
            for (size_t i = 0; i < n; ++i) {
                const Color c = (*m.colors)[i];
                use(m.positions[i]);
                content += " fill=\"";
                append_color(content, c);
                content += '"';
                if (c.a != 255) append_opacity(content, "fill-opacity", c.a);
                content += "/>\n";
            }
        }
        content += "</g>\n";
    }

    // The group's start tag and clip path; its clip bounds are entered.
    void open(const Group& g) {
        content += "<g";
        if (!g.transform.is_identity()) {
            const Transform& t = g.transform;
            content += " transform=\"matrix(";
            const double v[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
            for (int i = 0; i < 6; ++i) {
                if (i) content += ',';
                append_f3(content, v[i]);
            }
            content += ")\"";
        }
        if (g.opacity < 1.0f) {
            content += " opacity=\"";
            append_f3(content, g.opacity);
            content += '"';
        }
        if (g.blend != BlendMode::Normal) {
            // The group is isolated (drawn on its own), then blended as a whole.
            content += " style=\"mix-blend-mode:";
            content += kBlendNames[static_cast<size_t>(g.blend)];
            content += ";isolation:isolate\"";
        }
        if (g.clip) {
            std::string id = "clip";
            id += std::to_string(clip_count++);
            definitions += "<clipPath id=\"";
            definitions += id;
            definitions += "\" clipPathUnits=\"userSpaceOnUse\"><path d=\"";
            append_path_data(definitions, g.clip->path);
            definitions += '"';
            if (g.clip->even_odd) definitions += " clip-rule=\"evenodd\"";
            definitions += "/></clipPath>\n";
            content += " clip-path=\"url(#";
            content += id;
            content += ")\"";
        }
        content += ">\n";
        bounds.enter(g.transform, g.clip ? cull::point_bounds(g.clip->path) : std::nullopt);
    }

    void write(const Group&) {}  // groups are opened and closed by `nodes`
};

}  // namespace

namespace {

// The root's accessibility attributes and its first children. A chart is one
// image to assistive technology: role "img" keeps readers from walking its
// paths and glyph runs, the title names it and the alternative text
// describes it. With alternative text alone, that text names it too, so the
// image is never announced as nothing.
void accessible_parts(const std::optional<std::string>& title, const std::optional<std::string>& alt,
                      std::string& attributes, std::string& children) {
    if (!title && !alt) return;
    attributes = " role=\"img\"";
    attributes += title ? " aria-labelledby=\"title\"" : " aria-labelledby=\"desc\"";
    if (title && alt) attributes += " aria-describedby=\"desc\"";
    if (title) {
        children += "<title id=\"title\">";
        append_xml_escaped(children, *title);
        children += "</title>\n";
    }
    if (alt) {
        children += "<desc id=\"desc\">";
        append_xml_escaped(children, *alt);
        children += "</desc>\n";
    }
}

}  // namespace

std::string to_svg(const SceneRecord& scene, double dpi, const std::optional<std::string>& title,
                   const std::optional<std::string>& alt) {
    FontTable fonts;
    fonts.collect(scene.nodes);
    Writer w;
    w.dpi = dpi;
    w.fonts = &fonts;
    w.nodes(scene.nodes);

    const std::string style = fonts.style();
    std::string doc;
    doc.reserve(w.content.size() + w.definitions.size() + style.size() + 512);
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    doc += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"";
    std::string w_text = numfmt::shortest(scene.width), h_text = numfmt::shortest(scene.height);
    std::string a11y_attributes, a11y_children;
    accessible_parts(title, alt, a11y_attributes, a11y_children);
    // Unhinted text, as the raster output draws it.
    doc += w_text + "pt\" height=\"" + h_text + "pt\" viewBox=\"0 0 " + w_text + " " + h_text +
           "\" text-rendering=\"geometricPrecision\"" + a11y_attributes + ">\n";
    doc += a11y_children;
    if (!style.empty() || !w.definitions.empty()) {
        doc += "<defs>";
        if (!style.empty()) {
            doc += "<style>\n";
            doc += style;
            doc += "</style>";
        }
        doc += w.definitions;
        doc += "</defs>\n";
    }
    doc += w.content;
    doc += "</svg>\n";
    return doc;
}

}  // namespace qb::svg
