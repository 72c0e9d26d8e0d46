#include "svg/svg_writer.hpp"

#include <cmath>
#include <vector>

#include "cull/clip_cull.hpp"
#include "scene/walk.hpp"
#include "svg/svg_fonts.hpp"
#include "svg/svg_image.hpp"
#include "text/shape.hpp"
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
void append_paint(std::string& out, const std::optional<Color>& fill, bool even_odd,
                  const std::optional<Stroke>& stroke, bool with_dash) {
    if (fill) {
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
    }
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
        const bool culled_some = cull::cull_outside(p.path, bounds, paint, cull::CoordFormat{1000, false}, culled);
        content += "<path d=\"";
        append_path_data(content, culled_some ? culled : p.path);
        content += '"';
        append_paint(content, p.fill, p.even_odd, p.stroke, true);
        content += "/>\n";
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
