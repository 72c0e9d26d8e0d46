/*
 * Lays out a label that may hold "$...$" math spans, and turns the layout into scene nodes. Text
 * without "$", or a font set whose math face is invalid, is shaped whole in the body face.
 * Otherwise the label is split into segments: each math segment is parsed and assembled in text
 * style, each text segment is shaped, and the boxes are joined. unknown_commands takes the same
 * math path only to gather names. add_math offsets each draw to (x, y) and gives it its own colour
 * or the label's.
 */
#include "math/label.hpp"

#include "math/items.hpp"
#include "text/layout.hpp"
#include "text/shape.hpp"
#include "text/vmetrics.hpp"

namespace qb::math {

Layout shaped_text_layout(const FontData& face, std::string_view text, float size, text::Direction dir) {
    Layout box;
    const text::LayoutFaces faces{&face, &fonts::text_fallback_chain(), &fonts::host_fallback};
    std::vector<GlyphRun> runs = text::layout_text(faces, size, text, dir);
    bool first = true;
    for (GlyphRun& run : runs) {
        box.width += text::total_advance(run);
        const auto m = text::font_vmetrics(run.font, size);
        // The first run sets ascent and depth outright instead of taking a maximum with the box's
        // starting values.
        box.ascent = first ? m.ascent : fmax2(box.ascent, m.ascent);
        box.depth = first ? m.descent : fmax2(box.depth, m.descent);
        first = false;
        box.draws.push_back(glyph_draw(std::move(run)));
    }
    return box;
}

namespace {

Layout math_segment(const MathFaces& faces, std::string_view text, float size, std::vector<std::string>* unknown) {
    Engine e(faces, text);
    // A fresh Engine per segment starts with an empty unknown list and zero depth; the whole
    // stream is read in text style and assembled at level 0.
    Layout box = assemble(parse_items(e, {0, e.stream.size()}, text_state(size)), size, 0);
    if (unknown) unknown->insert(unknown->end(), e.unknown.begin(), e.unknown.end());
    return box;
}

}  // namespace

Layout build_layout(const fonts::MathFonts& fonts, std::string_view text, float size,
                    std::vector<std::string>* unknown, text::Direction dir) {
    // With bold and italic as 0 or 1, the index is 0 regular, 1 italic, 2 bold, 3 bold italic.
    const FontData& face = *fonts.body[2 * fonts.bold + fonts.italic];
    if (text.find('$') == std::string_view::npos) return shaped_text_layout(face, text, size, dir);
    // The faces are parsed once for the whole label, whatever its number of spans.
    const MathFaces faces(fonts);
    // Without a usable math face, every "$" stays in the plain text.
    if (!faces.math.valid()) return shaped_text_layout(face, text, size, dir);
    std::vector<Layout> boxes;
    for (const Segment& seg : split_segments(text)) {
        // Empty segments, as from "$$" or a leading "$", add no box.
        if (seg.text.empty()) continue;
        if (seg.math)
            boxes.push_back(math_segment(faces, seg.text, size, unknown));
        else
            boxes.push_back(shaped_text_layout(face, seg.text, size, dir));
    }
    return join_boxes(std::move(boxes));
}

std::vector<std::string> unknown_commands(const fonts::MathFonts& fonts, std::string_view text, float size) {
    std::vector<std::string> out;
    if (text.find('$') == std::string_view::npos) return out;
    const MathFaces faces(fonts);
    if (!faces.math.valid()) return out;
    for (const Segment& seg : split_segments(text))
        if (seg.math && !seg.text.empty()) math_segment(faces, seg.text, size, &out);
    return out;
}

void add_math(SceneBuilder& scene, float x, float y, std::string_view text, float size, Color color,
              const fonts::MathFonts& fonts, text::Direction dir) {
    Layout box = build_layout(fonts, text, size, nullptr, dir);
    for (Draw& d : box.draws) {
        const Color c = d.color.value_or(color);
        shift_draw(d, x, y);
        if (d.kind == Draw::Kind::Glyphs) {
            TextNode node;
            node.x = d.x;
            node.y = d.y;
            node.color = c;
            node.runs.push_back(take_run(d));
            scene.push_node(std::move(node));
            continue;
        }
        PathNode node;
        node.path = placed_path(d);
        if (d.kind == Draw::Kind::Fill) {
            node.fill = c;
        } else {
            Stroke s;
            s.width = d.width;
            s.color = c;
            // Rules and marks are stroked with round caps and joins.
            s.cap = LineCap::Round;
            s.join = LineJoin::Round;
            node.stroke = std::move(s);
        }
        scene.push_node(std::move(node));
    }
}

}  // namespace qb::math
