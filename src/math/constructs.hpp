// The command dispatcher of the item loop and every composite atom: upright
// runs, font-style groups, \text, accents, fractions and binomials, radicals,
// delimited groups, matrix and cases environments, and the colour commands.
// Rules, radical bars and colour boxes are vector paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "math/items.hpp"

namespace qb::math {

struct Dispatched {
    std::optional<Item> item;  // none for a stray \right
    size_t next = 0;           // where reading resumes
};

// `pos` is just after the command token; arguments are read before `end`.
// Unknown names are recorded in the engine and set as their own letters.
Dispatched dispatch_command(Engine& e, const std::string& name, size_t pos, size_t end, const MathState& st);

// An atom of class `cls` made of `box`.
Item item_of(Layout&& box, AtomClass cls);

// Characters set one after the other in the roman style, no spacing.
Layout upright_run(const MathFaces& faces, std::string_view text, float size, int level = 0);

// Plain text shaped in the body face of the formula's selector, alone.
// `style` kBold or kItalic takes the bold or italic body face (\textbf, \textit).
Layout text_box(const Engine& e, std::string_view text, float size, int style = kRoman);

// `body` between two delimiters grown to `height` and centred on the axis;
// '.' leaves the null delimiter space (0.12 x size).
Layout delimited(const MathFaces& faces, uint32_t left, Layout&& body, uint32_t right, float height, float size,
                 int level = 0);

// `body` between two delimiters as tall as TeX requires them around it
// (`delimiter_height`), as \left and \right set them.
Layout make_delim(const MathFaces& faces, uint32_t left, Layout&& body, uint32_t right, float size, int level = 0);

// A colour argument: "#"? then 3, 4, 6 or 8 hex digits.
std::optional<Color> parse_color(std::string_view raw);

}  // namespace qb::math
