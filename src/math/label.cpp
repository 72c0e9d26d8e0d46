#include "math/label.hpp"

#include "math/items.hpp"
#include "text/shape.hpp"
#include "text/vmetrics.hpp"

namespace qb::math {

Layout shaped_text_layout(const FontData& face, const std::vector<FontData>& chain, std::string_view text,
                          float size) {
    Layout box;
    std::vector<GlyphRun> runs = text::shape_with_fallback(face, chain, size, text);
    bool first = true;
    for (GlyphRun& run : runs) {
        box.width += text::total_advance(run);
        const auto m = text::font_vmetrics(run.font, size);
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
    Layout box = assemble(parse_items(e, {0, e.stream.size()}, text_state(size)), size, 0);
    if (unknown) unknown->insert(unknown->end(), e.unknown.begin(), e.unknown.end());
    return box;
}

}  // namespace

Layout build_layout(const fonts::MathFonts& fonts, std::string_view text, float size,
                    std::vector<std::string>* unknown) {
    const FontData& face = *fonts.body[2 * fonts.bold + fonts.italic];
    const std::vector<FontData>& chain = *fonts.fallback;
    if (text.find('$') == std::string_view::npos) return shaped_text_layout(face, chain, text, size);
    // The faces are parsed once for the whole label, whatever its number of spans.
    const MathFaces faces(fonts);
    if (!faces.math.valid()) return shaped_text_layout(face, chain, text, size);
    std::vector<Layout> boxes;
    for (const Segment& seg : split_segments(text)) {
        if (seg.text.empty()) continue;
        if (seg.math)
            boxes.push_back(math_segment(faces, seg.text, size, unknown));
        else
            boxes.push_back(shaped_text_layout(face, chain, seg.text, size));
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
              const fonts::MathFonts& fonts) {
    Layout box = build_layout(fonts, text, size);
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
            s.cap = LineCap::Round;
            s.join = LineJoin::Round;
            node.stroke = std::move(s);
        }
        scene.push_node(std::move(node));
    }
}

}  // namespace qb::math
