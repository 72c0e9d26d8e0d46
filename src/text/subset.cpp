/*
 * Wraps one HarfBuzz subset input. The constructor creates it and sets the flags, the add and drop
 * calls fill its sets, and run passes it to hb_subset_or_fail. If creation failed, every call does
 * nothing and run returns an empty face.
 */
#include "text/subset.hpp"

namespace qb::text {

Subsetter::Subsetter(unsigned flags) : in_(hb_subset_input_create_or_fail()) {
    if (in_) hb_subset_input_set_flags(in_, flags);
}

Subsetter::~Subsetter() {
    if (in_) hb_subset_input_destroy(in_);
}

void Subsetter::add_glyph(uint32_t gid) {
    if (in_) hb_set_add(hb_subset_input_glyph_set(in_), gid);
}

void Subsetter::add_unicode(uint32_t cp) {
    if (in_) hb_set_add(hb_subset_input_unicode_set(in_), cp);
}

void Subsetter::drop_table(hb_tag_t tag) {
    if (in_) hb_set_add(hb_subset_input_set(in_, HB_SUBSET_SETS_DROP_TABLE_TAG), tag);
}

HbFace Subsetter::run(hb_face_t* face) const {
    if (!in_) return HbFace();
    return HbFace(hb_subset_or_fail(face, in_));
}

}  // namespace qb::text
