// Fonts of a PDF document: one composite font per distinct font buffer, its
// program subset to the glyphs drawn with their glyph ids kept (so a glyph id
// is its CID under Identity-H), widths from the font's own advances, and a
// ToUnicode map built from the text each glyph stood for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdf/objects.hpp"
#include "scene/scene.hpp"
#include "text/face.hpp"

namespace qb::pdf {

struct EmbeddedFont {
    FontData font;
    std::shared_ptr<const text::ParsedFont> parsed;
    // Faces whose outlines a PDF font cannot carry (CFF2, CID-keyed CFF
    // whose CIDs are not its glyph ids, bitmaps only) are not embedded:
    // their glyphs are drawn as shapes.
    bool outlines_only = false;
    uint32_t object = 0;  // the Type0 font dictionary
    std::string resource;  // its name in the page resources, "F0", "F1", ...

    struct Glyph {
        double width = 0;        // advance in thousandths of an em, as written in /W
        std::u16string text;     // what the first use of the glyph stood for
    };
    std::map<uint16_t, Glyph> glyphs;  // every glyph drawn, by id

    // Records that `gid` is drawn standing for `text`; returns the glyph
    // (width included). `agrees` is false when the glyph already stood for
    // another text, so the caller marks that place with its own text.
    const Glyph& use(uint16_t gid, std::u16string_view text, bool& agrees);
};

class FontSet {
public:
    explicit FontSet(Document& doc) : doc_(doc) {}

    // The document font for a face, created on first use. Throws
    // InternalError("invalid font data") when the face cannot be loaded.
    EmbeddedFont& get(const FontData& font);

    // Subsets and writes every font's objects. Throws SerializeError when a
    // font program cannot be subset or its outlines cannot be embedded.
    void write();

    // "/F0 3 0 R /F1 9 0 R ..." for the resources dictionary.
    std::string resources() const;

private:
    Document& doc_;
    std::vector<std::unique_ptr<EmbeddedFont>> fonts_;
    std::unordered_map<const void*, EmbeddedFont*> by_buffer_;
    size_t embedded_ = 0;
};

}  // namespace qb::pdf
