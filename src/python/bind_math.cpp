// Math labels: adding, measuring, and listing the commands the typesetter
// does not know.
#include "python/bind.hpp"

#include "fonts/resolve.hpp"
#include "math/label.hpp"

using namespace qb;
using namespace qb::py;

namespace {

// The faces of one call: the body faces, the math face of the current set,
// and the selector's bold and italic flags. Holds what `fonts` points to.
struct CallFonts {
    // Members are initialised in declaration order, so `body` and `math` are set before the
    // constructor's initialiser for `fonts` reads them. Moving `fonts` above them would hand
    // math_fonts faces that are not yet set.
    std::array<FontData, 4> body = fonts::body_faces();
    FontData math = fonts::math_font();
    fonts::MathFonts fonts;
    explicit CallFonts(const std::string& selector) : fonts(fonts::math_fonts(math, body, selector)) {}
};

}  // namespace

// Method number 8. The "..." default for color takes its value from the override text "(0, 0, 0,
// 255)".
QB_METHOD(add_math, 8, "add_math($self, x, y, text, size, color=..., font=\"body\", direction=\"auto\")",
    "color=(0, 0, 0, 255)",
    "Lays out a label and adds it with its left edge at x and its baseline at y. A label\n"
    "without \"$\" is one run of the body face, like add_text. Spans between \"$\" signs are\n"
    "TeX math in text style, placed by TeX's rules with the math face's OpenType MATH\n"
    "constants (\\displaystyle and the like switch styles): glyphs of characters (accents\n"
    "included) stay real text, selectable in SVG and PDF; rules, and the grown forms of\n"
    "delimiters, radical signs, wide accents and braces, which have no character of their\n"
    "own, are vector paths. The nodes go into the\n"
    "innermost open group, or the scene. `font` only picks bold and italic body faces.\n"
    "`direction` is the paragraph direction of the plain-text spans, as for add_text.",
    [](SceneWrite scene, double x, double y, std::string text, double size, Color color, std::string font,
       std::string direction) {
        // The direction name is converted first, before any fonts are resolved or the builder is
        // touched.
        const text::Direction dir = text::parse_direction(direction);
        const CallFonts f(font);
        // Coordinates and size arrive as Python floats (double) and are narrowed to the float the
        // math layout takes.
        math::add_math(scene.builder(), static_cast<float>(x), static_cast<float>(y), text,
                       static_cast<float>(size), color, f.fonts, dir);
    })

QB_METHOD(measure_math, 9, "measure_math($self, text, size, font=\"body\")", "",
    "(width, ascent, depth) in points of a label as add_math would lay it out; ascent\n"
    "above and depth below the baseline.",
    [](SceneRead, std::string text, double size, std::string font) {
        // The SceneRead parameter is unused and only makes this a Scene method under a shared
        // borrow. The layout depends on the fonts, text and size alone.
        const CallFonts f(font);
        const math::Layout box = math::build_layout(f.fonts, text, static_cast<float>(size));
        // The three layout fields are returned in (width, ascent, depth) order, matching the
        // docstring.
        return std::array<float, 3>{box.width, box.ascent, box.depth};
    })

QB_METHOD(math_unknown_commands, 11, "math_unknown_commands($self, text, size, font=\"body\")", "",
    "The TeX command names in the label's \"$\" spans that the typesetter does not know,\n"
    "in order, repeats kept; an empty list for a label without \"$\". An unknown\n"
    "environment is listed as \"begin{name}\". Such commands are still typeset, as their\n"
    "own letters (\\sfrac{1}{2} shows \"sfrac12\"; an unknown environment shows its name\n"
    "before its cells), so a caller warns about these names rather than leave a\n"
    "wrong-looking label to be spotted in a finished figure.",
    [](SceneRead, std::string text, double size, std::string font) {
        const CallFonts f(font);
        // Unknown commands are found with the same fonts and size that layout uses, rather than by
        // scanning the text alone.
        return math::unknown_commands(f.fonts, text, static_cast<float>(size));
    })
