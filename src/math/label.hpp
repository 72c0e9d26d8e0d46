// Whole labels: plain text with "$...$" math spans laid out into one box,
// and that box turned into scene nodes (text nodes for glyphs, path nodes
// for rules and marks).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fonts/resolve.hpp"
#include "math/boxes.hpp"
#include "text/layout.hpp"

namespace qb::math {

// The runs of `text` in `face` (with the host search and the text fallback
// chain for characters it lacks), in display order for paragraph direction
// `dir`, as one box whose ascent and depth are the largest of the runs' faces.
Layout shaped_text_layout(const FontData& face, std::string_view text, float size,
                          text::Direction dir = text::Direction::Auto);

// The label laid out at `size`. When `unknown` is given, the unknown command
// names of every math span are appended to it.
Layout build_layout(const fonts::MathFonts& fonts, std::string_view text, float size,
                    std::vector<std::string>* unknown = nullptr, text::Direction dir = text::Direction::Auto);

// The unknown command names of the label's math spans, in order; none when
// the label has no "$".
std::vector<std::string> unknown_commands(const fonts::MathFonts& fonts, std::string_view text, float size);

// Appends the label's nodes with its left edge at x and its baseline at y.
// `dir` is the paragraph direction of the plain-text segments.
void add_math(SceneBuilder& scene, float x, float y, std::string_view text, float size, Color color,
              const fonts::MathFonts& fonts, text::Direction dir = text::Direction::Auto);

}  // namespace qb::math
