// Font subsetting with HarfBuzz, for the documents that embed faces: a face
// reduced to the glyphs a document draws, and (for a reader that shapes the
// text again) the code points that reach them.
#pragma once

#include <hb-subset.h>

#include <cstdint>

#include "text/face.hpp"

namespace qb::text {

// One subsetting request. Glyphs and code points are added, tables named to
// be left out; `run` makes the subset face.
class Subsetter {
public:
    // `flags` are HarfBuzz subset flags (glyph ids kept, hinting dropped, ...).
    explicit Subsetter(unsigned flags);
    ~Subsetter();
    Subsetter(const Subsetter&) = delete;
    Subsetter& operator=(const Subsetter&) = delete;

    // False when HarfBuzz could not allocate the request.
    bool ok() const { return in_ != nullptr; }

    void add_glyph(uint32_t gid);
    // A code point kept in the character map, with the glyph it maps to and
    // every glyph the layout tables reach from it.
    void add_unicode(uint32_t cp);
    void drop_table(hb_tag_t tag);

    // The subset face; empty when the face cannot be subset.
    HbFace run(hb_face_t* face) const;

private:
    hb_subset_input_t* in_;
};

}  // namespace qb::text
