// Text: adding shaped text to a scene, and the measuring methods layout uses.
#include "python/bind.hpp"

#include "fonts/resolve.hpp"
#include <hb.h>

#include "text/layout.hpp"
#include "text/shape.hpp"
#include "text/vmetrics.hpp"

using namespace qb;
using namespace qb::py;

namespace {

// The layout every text entry point shares: the selected face, then the host
// face found by coverage, then the fallback chain with the built-in last.
std::vector<GlyphRun> laid_out(const FontData& face, const std::string& text, double size, text::Direction dir,
                               bool fallback) {
    // The faces are filled in by position: the selected face, the fallback chain, then the host
    // lookup. With fallback false, both pointers are null and only the selected face is used,
    // which is what measure_text relies on.
    const text::LayoutFaces faces{&face, fallback ? &fonts::text_fallback_chain() : nullptr,
                                  fallback ? &fonts::host_fallback : nullptr};
    // The size is narrowed to float for the layout engine.
    return text::layout_text(faces, static_cast<float>(size), text, dir);
}

}  // namespace

QB_METHOD(add_text, 7, "add_text($self, x, y, text, size, color=..., font=\"body\", direction=\"auto\")",
    "color=(0, 0, 0, 255)",
    "Adds a line of text with its baseline origin at (x, y), its left end there whatever\n"
    "its direction. `font` selects \"body\" (the resolved sans-serif), \"body-bold\",\n"
    "\"body-italic\", \"body-bolditalic\" or \"math\"; characters the face lacks are drawn\n"
    "from the host face that has them, then the fallback chain. `direction` is the\n"
    "paragraph direction: \"auto\" (from the first strong character, left to right when\n"
    "there is none), \"ltr\" or \"rtl\"; mixed-direction text is shown in display order.",
    [](SceneWrite scene, double x, double y, std::string text, double size, Color color, std::string font,
       std::string direction) {
        // The direction is parsed first, so an unknown name raises before any node is built.
        const text::Direction dir = text::parse_direction(direction);
        TextNode node;
        node.x = x;
        node.y = y;
        node.color = color;
        // Fallback is on here, so characters missing from the selected face are laid out from the
        // host face or the chain. The node keeps the shaped runs, with (x, y) as the baseline
        // origin.
        node.runs = laid_out(fonts::font_for_kind(font), text, size, dir, true);
        scene.builder().push_node(std::move(node));
    })

QB_METHOD(missing_glyphs, 10, "missing_glyphs($self, text, font=\"body\")", "",
    "The characters of `text` that no available face can draw, even after the whole\n"
    "fallback chain has been tried: they are drawn as the face's .notdef box. Each\n"
    "once, in order of first occurrence; whitespace and control characters never count.",
    [](SceneRead, std::string text, std::string font) {
        // Starts from the code points the selected face lacks, then drops each one that the host
        // lookup or any chain face can draw. What remains is what add_text would show as .notdef.
        std::vector<std::string> out;
        const auto& chain = fonts::text_fallback_chain();
        hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
        for (uint32_t cp : text::missing_glyphs(fonts::font_for_kind(font), text)) {
            const std::string ch = text::encode_utf8(cp);
            // HarfBuzz's default Unicode functions give the code point's script, and it is cast to
            // uint32_t because host_fallback takes the script as a plain number. Any returned face
            // counts as coverage.
            bool covered = fonts::host_fallback(static_cast<uint32_t>(hb_unicode_script(uf, cp)), cp).has_value();
            // Each chain face is tested on the single encoded character. The loop stops at the
            // first face that covers it.
            for (size_t i = 0; i < chain.size() && !covered; ++i) covered = text::missing_glyphs(chain[i], ch).empty();
            if (!covered) out.push_back(ch);
        }
        return out;
    })

QB_METHOD(measure_text, 15, "measure_text($self, text, size, font=\"body\", direction=\"auto\")", "",
    "The total horizontal advance of `text` at `size` points in the selected face alone\n"
    "(no fallback), shaped run by run as add_text shapes it for `direction`, for layout.",
    [](SceneRead, std::string text, double size, std::string font, std::string direction) {
        const text::Direction dir = text::parse_direction(direction);
        // The advances of every glyph in every run are summed as float. Fallback is off, so the
        // total reflects only the selected face's glyphs.
        float sum = 0;
        for (const GlyphRun& run : laid_out(fonts::font_for_kind(font), text, size, dir, false))
            for (const PositionedGlyph& g : run.glyphs) sum += g.advance;
        return sum;
    })

QB_METHOD(font_vmetrics, 16, "font_vmetrics($self, size, font=\"body\")", "",
    "(ascent, descent, line_gap) of the selected face at `size` points; descent is\n"
    "positive below the baseline.",
    [](SceneRead, double size, std::string font) {
        // The size is narrowed to float. The ascent, descent and line gap are copied out in that
        // fixed order.
        const auto m = text::font_vmetrics(fonts::font_for_kind(font), static_cast<float>(size));
        return std::array<float, 3>{m.ascent, m.descent, m.line_gap};
    })

QB_METHOD(text_decorations, 17, "text_decorations($self, size, font=\"body\")", "",
    "(underline_offset, underline_thickness, strikeout_offset, strikeout_thickness) at\n"
    "`size` points, from the face's own post and OS/2 tables. Offsets are relative to\n"
    "the baseline in scene coordinates (y down), so add them to a baseline directly:\n"
    "the underline is positive (below), the strikeout negative (above).",
    [](SceneRead, double size, std::string font) {
        // This reads the same metrics structure as font_vmetrics, but takes its four decoration
        // fields in the documented order instead.
        const auto m = text::font_vmetrics(fonts::font_for_kind(font), static_cast<float>(size));
        return std::array<float, 4>{m.underline_offset, m.underline_thickness, m.strikeout_offset,
                                    m.strikeout_thickness};
    })
