// Text: adding shaped text to a scene, and the measuring methods layout uses.
#include "python/bind.hpp"

#include "fonts/resolve.hpp"
#include "text/shape.hpp"
#include "text/vmetrics.hpp"

using namespace qb;
using namespace qb::py;

QB_METHOD(add_text, 7, "add_text($self, x, y, text, size, color=..., font=\"body\")", "color=(0, 0, 0, 255)",
    "Adds a run of text with its baseline origin at (x, y). `font` selects \"body\" (the\n"
    "resolved sans-serif), \"body-bold\", \"body-italic\", \"body-bolditalic\" or \"math\";\n"
    "characters the face lacks are drawn from the fallback chain.",
    [](SceneWrite scene, double x, double y, std::string text, double size, Color color, std::string font) {
        TextNode node;
        node.x = x;
        node.y = y;
        node.color = color;
        node.runs = text::shape_with_fallback(fonts::font_for_kind(font), fonts::fallback_faces(),
                                              static_cast<float>(size), text);
        scene.builder().push_node(std::move(node));
    })

QB_METHOD(missing_glyphs, 10, "missing_glyphs($self, text, font=\"body\")", "",
    "The characters of `text` that no available face can draw, even after the whole\n"
    "fallback chain has been tried: they are drawn as the face's .notdef box. Each\n"
    "once, in order of first occurrence; whitespace and control characters never count.",
    [](SceneRead, std::string text, std::string font) {
        std::vector<std::string> out;
        const auto& chain = fonts::fallback_faces();
        for (uint32_t cp : text::missing_glyphs(fonts::font_for_kind(font), text)) {
            const std::string ch = text::encode_utf8(cp);
            bool covered = false;
            for (const FontData& f : chain) {
                if (text::missing_glyphs(f, ch).empty()) {
                    covered = true;
                    break;
                }
            }
            if (!covered) out.push_back(ch);
        }
        return out;
    })

QB_METHOD(measure_text, 15, "measure_text($self, text, size, font=\"body\")", "",
    "The total horizontal advance of `text` at `size` points in the selected face alone\n"
    "(no fallback), for layout.",
    [](SceneRead, std::string text, double size, std::string font) {
        return text::total_advance(text::shape_text(fonts::font_for_kind(font), text, static_cast<float>(size)));
    })

QB_METHOD(font_vmetrics, 16, "font_vmetrics($self, size, font=\"body\")", "",
    "(ascent, descent, line_gap) of the selected face at `size` points; descent is\n"
    "positive below the baseline.",
    [](SceneRead, double size, std::string font) {
        const auto m = text::font_vmetrics(fonts::font_for_kind(font), static_cast<float>(size));
        return std::array<float, 3>{m.ascent, m.descent, m.line_gap};
    })

QB_METHOD(text_decorations, 17, "text_decorations($self, size, font=\"body\")", "",
    "(underline_offset, underline_thickness, strikeout_offset, strikeout_thickness) at\n"
    "`size` points, from the face's own post and OS/2 tables. Offsets are relative to\n"
    "the baseline in scene coordinates (y down), so add them to a baseline directly:\n"
    "the underline is positive (below), the strikeout negative (above).",
    [](SceneRead, double size, std::string font) {
        const auto m = text::font_vmetrics(fonts::font_for_kind(font), static_cast<float>(size));
        return std::array<float, 4>{m.underline_offset, m.underline_thickness, m.strikeout_offset,
                                    m.strikeout_thickness};
    })
