// Parsed faces: small RAII handles over HarfBuzz objects, and a process-wide
// cache of parsed faces keyed by the identity of the font's byte buffer.
// HarfBuzz faces and fonts are immutable once built and safe to read from
// several threads, so one parse serves every shaping, metric and outline call.
#pragma once

#include <hb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "scene/scene.hpp"

namespace qb::text {

template <class T, void (*Destroy)(T*)>
class HbHandle {
public:
    HbHandle() = default;
    explicit HbHandle(T* p) : p_(p) {}
    ~HbHandle() { reset(); }
    HbHandle(HbHandle&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    HbHandle& operator=(HbHandle&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    HbHandle(const HbHandle&) = delete;
    HbHandle& operator=(const HbHandle&) = delete;
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) Destroy(p_);
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

using HbBlob = HbHandle<hb_blob_t, hb_blob_destroy>;
using HbFace = HbHandle<hb_face_t, hb_face_destroy>;
using HbFont = HbHandle<hb_font_t, hb_font_destroy>;
using HbBuffer = HbHandle<hb_buffer_t, hb_buffer_destroy>;

using FontBytes = std::shared_ptr<const std::vector<uint8_t>>;

// A blob over a shared font buffer; the blob holds its own reference.
HbBlob make_blob(const FontBytes& bytes);

// One table of a face (empty when the face has none), and its length.
HbBlob face_table(hb_face_t* face, hb_tag_t tag);
size_t face_table_size(hb_face_t* face, hb_tag_t tag);

// True when `bytes` holds a face `index` whose table directory lies wholly
// inside the data (an OpenType file or a collection). Catches truncated and
// garbage files before any table is read.
bool sfnt_is_sound(std::span<const uint8_t> bytes, uint32_t index);

// One parsed face. `valid` is false when the bytes do not hold a usable face
// at that index; `face` and `font` are then empty HarfBuzz objects.
struct ParsedFont {
    FontBytes bytes;  // keeps the buffer alive while the face is in use
    HbBlob blob;
    HbFace face;
    HbFont font;  // scale = units per em, so positions come in font units
    HbBlob cmap;  // the raw character map, for the coverage test
    unsigned upem = 1000;
    bool valid = false;
    bool has_cmap = false;

    // True when a Unicode subtable of the character map gives a glyph for `cp`.
    bool covers(uint32_t cp) const;
};

// Parses (or finds in the cache) face `index` of `bytes`. Never null.
std::shared_ptr<const ParsedFont> parse_font(const FontBytes& bytes, uint32_t index);
inline std::shared_ptr<const ParsedFont> parse_font(const FontData& f) { return parse_font(f.data, f.index); }

}  // namespace qb::text
