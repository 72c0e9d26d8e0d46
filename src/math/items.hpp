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

struct MathState {
    float size = 10;
    int style = 0;
    int level = 0;  // 0 text, 1 script, 2 scriptscript
    bool display = false;
};

// Size and level of scripts and fraction parts below a list at `level`.
struct ChildSize {
    float size;
    int level;
};
ChildSize script_child(const MathFaces& faces, float size, int level);

std::vector<Item> parse_items(Engine& e, Range r, const MathState& st);
// parse_items, then assemble at the state's level.
Layout parse_box(Engine& e, Range r, const MathState& st);

// Scripts attached to `nucleus`: above and below (limits) or to the side.
Item attach_scripts(const MathFaces& faces, Item&& nucleus, std::optional<Layout>&& sup,
                    std::optional<Layout>&& sub, float size, bool display);

}  // namespace qb::math
