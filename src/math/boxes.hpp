// The box model of the math typesetter: finished boxes (`Layout`) with what
// they paint (`Draw`), atoms in a list (`Item`), and the assembly of a list
// into one horizontal box with the inter-atom spacing of TeX.
// Lengths are 32-bit floats in points, y down, relative to the box origin
// (the left end of its baseline).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "math/vocabulary.hpp"
#include "scene/scene.hpp"

namespace qb::math {

// A box's first or last glyph, for the kerning of scripts against it.
struct GlyphRef {
    bool kernable = false;  // a glyph of the math face itself
    uint16_t glyph = 0;
    float size = 0;
    // The text face the glyph comes from (a body or symbol face), else null:
    // a text face's italic correction follows the rules of text in formulas.
    const void* text_face = nullptr;
};

// What a draw paints, kept out of line so that placing a box moves small
// records only.
struct DrawShape {
    GlyphRun run;
    Path path;
};

struct Draw {
    enum class Kind : uint8_t { Glyphs, Fill, Stroke };
    Kind kind = Kind::Glyphs;
    // Where the glyphs' origin or the path's (0, 0) goes: moving a draw moves
    // this point only, so placing a box costs one step per draw, not per
    // path point, however deeply boxes nest.
    float x = 0, y = 0;
    float width = 0;  // stroke width
    std::optional<Color> color;  // none: the colour of the whole formula
    // Glyphs: the run, drawn with its origin at (x, y); fill (nonzero) or
    // stroke: the path, moved by (x, y).
    std::shared_ptr<DrawShape> shape;
};

struct Layout {
    GlyphRef first, last;
    std::vector<Draw> draws;
    float width = 0;
    float ascent = 0;
    float depth = 0;
    float italic = 0;
    // Where an accent over this box attaches when the box is an accented
    // glyph: the glyph's own attachment, so that accents stack over it as
    // over the glyph. None: the middle of the box.
    std::optional<float> accent_attach;
};

enum class Limits : uint8_t { Never, Always, Automatic };

struct Item {
    Layout layout;
    bool spacing = false;  // an explicit space: not an atom, so spacing reaches across it
    // The atom's own spacing comes first (\colon, \pmod, \implies): a
    // character before it needs no italic correction to keep clear.
    bool leading_space = false;
    Limits limits = Limits::Automatic;
    AtomClass cls = AtomClass::Ord;
    // A single character: its scripts are placed without a baseline drop.
    bool char_atom = false;
    // A character: its italic correction widens it when something follows
    // and no subscript is attached (then only the superscript moves right by it).
    bool italic_pending = false;
    // The style in force where the atom stands, for the spacing before it:
    // its font size (0: the list's) and size level (0 text, 1 script, 2 scriptscript).
    float space_size = 0;
    uint8_t space_level = 0;
};

// Maximum that keeps the non-NaN operand.
inline float fmax2(float a, float b) { return a != a ? b : (b != b ? a : (a > b ? a : b)); }

// Appends the layout's draws moved by (dx, dy).
void place(std::vector<Draw>& dst, Layout&& box, float dx, float dy);

// Moves one draw by (dx, dy).
void shift_draw(Draw& d, float dx, float dy);

// Takes the run out of a glyph draw.
GlyphRun take_run(Draw& d);
// Takes the path out of a path draw, with the draw's offset applied.
Path placed_path(Draw& d);

// The spacing class table entry: 0 none, 1 thin, 2 medium, 3 thick; negative
// entries apply at text level only.
int spacing_entry(AtomClass prev, AtomClass cur);

// The items side by side with TeX's spacing; items without a size of their
// own take `size` and `level`.
Layout assemble(std::vector<Item>&& items, float size, int level);

// Boxes side by side with no space: ascent and depth the maxima, `first`
// from the first box, `last` and italic correction from the last.
Layout join_boxes(std::vector<Layout>&& boxes);

// Draw builders.
Draw glyph_draw(GlyphRun run, float x = 0, float y = 0);
Draw fill_draw(Path path);
Draw stroke_draw(Path path, float width);
Path rect_path(double x0, double y0, double x1, double y1);

}  // namespace qb::math
