// The faces an SVG document embeds. Text stays text in SVG: a browser shapes
// the characters of each text element again with the embedded face. So each
// face is embedded once, reduced to what renders the document's text: the
// code points of its runs (in the character map, with every glyph the layout
// tables reach from them), the glyphs the runs drew, and the metrics and
// layout tables a browser needs to shape those characters into those glyphs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene.hpp"

namespace qb::svg {

class FontTable {
public:
    // Gathers the faces the text runs of `nodes` use, named in order of first use.
    void collect(const std::vector<Node>& nodes);

    // The family name of the face of a run; nullptr for a run without font bytes.
    const std::string* family(const FontData& font) const;

    // The @font-face rules, one line per face, in the order of the names.
    std::string style() const;

private:
    struct Face {
        FontData font;
        std::string name;
        std::vector<uint32_t> unicodes, glyphs;
    };
    void add(const GlyphRun& run);

    std::vector<Face> faces_;
    std::map<std::pair<const void*, uint32_t>, size_t> by_face_;
};

// The font file embedded for face `font` holding what renders `unicodes`
// (sorted, distinct) with `glyphs` (sorted, distinct), as base64; the whole
// file when the face cannot be subset. Recent subsets are kept: a figure saved
// again, or many figures with the same labels, subset each face once.
std::shared_ptr<const std::string> embedded_face(const FontData& font, const std::vector<uint32_t>& unicodes,
                                                 const std::vector<uint32_t>& glyphs);

}  // namespace qb::svg
