// The item loop of a math segment: characters, groups, commands and
// sub/superscripts into a list of atoms, and the placement of scripts
// beside or above and below their nucleus.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math/boxes.hpp"
#include "math/glyphs.hpp"
#include "math/segments.hpp"

namespace qb::math {

// The state of typesetting one math segment.
class Engine {
public:
    const MathFaces& faces;
    Stream stream;
    std::vector<std::string> unknown;  // unknown command names, in order, duplicates kept
    int depth = 0;                     // nesting of item lists being read

    Engine(const MathFaces& faces, std::string_view text) : faces(faces), stream(decode_stream(text)) {}

    // Position of the first "]" at or after `p`, or the stream's size.
    size_t next_close_bracket(size_t p);

private:
    std::vector<size_t> close_brackets_;  // filled on first use
};

// Item lists nest (groups, scripts, arguments) and are read recursively. Past
// this depth a list is not read as math any more: its raw characters are set
// as one run of plain text in the body face, so no input can exhaust the
// stack, and deeply nested input still shows what was written.
constexpr int kMaxNesting = 48;

// TeX's eight styles: display, text, script and scriptscript, each with its
// cramped form (odd values), in which superscripts are raised less.
enum class MathStyle : uint8_t {
    Display,
    DisplayCramped,
    Text,
    TextCramped,
    Script,
    ScriptCramped,
    ScriptScript,
    ScriptScriptCramped,
};

constexpr bool is_display(MathStyle s) { return s <= MathStyle::DisplayCramped; }
constexpr bool is_cramped(MathStyle s) { return (static_cast<int>(s) & 1) != 0; }
constexpr MathStyle cramped(MathStyle s) { return static_cast<MathStyle>(static_cast<int>(s) | 1); }
// Size level: 0 text size (display and text), 1 script, 2 scriptscript.
constexpr int size_level(MathStyle s) {
    const int k = static_cast<int>(s) / 2;
    return k <= 1 ? 0 : k - 1;
}
// The style of a superscript; a cramped style stays cramped.
constexpr MathStyle script_of(MathStyle s) {
    const int cramp = static_cast<int>(s) & 1;
    return static_cast<MathStyle>((size_level(s) == 0 ? 4 : 6) | cramp);
}
constexpr MathStyle subscript_of(MathStyle s) { return cramped(script_of(s)); }
// The styles of a fraction's numerator and denominator.
constexpr MathStyle num_of(MathStyle s) {
    const int cramp = static_cast<int>(s) & 1;
    const int k = static_cast<int>(s) / 2;
    return static_cast<MathStyle>((k == 0 ? 2 : k == 1 ? 4 : 6) | cramp);
}
constexpr MathStyle den_of(MathStyle s) { return cramped(num_of(s)); }

// The state of the list being read: its style and the font size that style
// gives the formula's text size.
struct MathState {
    float size = 10;  // font size of the current style
    float base = 10;  // font size of text style
    int style = 0;    // mathematical alphanumeric style of letters (Style)
    // \boldsymbol: letters in bold italic (`style`) and digits in bold, as
    // amsmath's bold math version sets them.
    bool bold_digits = false;
    MathStyle mstyle = MathStyle::Text;

    int level() const { return size_level(mstyle); }
    bool display() const { return is_display(mstyle); }
    bool cramped() const { return is_cramped(mstyle); }
    // The same state in another style, with that style's size.
    MathState in(const MathFaces& faces, MathStyle s) const;
};

// The state a label's math starts in: text style at `size`.
MathState text_state(float size);

// Font size of size level `level` (0 text, 1 script, 2 scriptscript) for a
// formula whose text size is `base`.
float level_size(const MathFaces& faces, float base, int level);

std::vector<Item> parse_items(Engine& e, Range r, const MathState& st);

// One character as an atom of class `cls` in the state's style.
Item char_item(const MathFaces& faces, uint32_t c, AtomClass cls, const MathState& st);

// A braced group as one atom.
Item group_item(Engine& e, Range r, const MathState& st);

// An argument read from `p`: a group, one character, or a command with its own arguments.
struct ArgBox {
    Layout box;
    size_t next = 0;
};
ArgBox argument_box(Engine& e, size_t p, size_t end, const MathState& st);
// parse_items, then assemble at the state's level.
Layout parse_box(Engine& e, Range r, const MathState& st);

// Scripts attached to `nucleus` in state `st`: above and below (limits) or to the side.
Item attach_scripts(const MathFaces& faces, Item&& nucleus, std::optional<Layout>&& sup,
                    std::optional<Layout>&& sub, const MathState& st);

}  // namespace qb::math
