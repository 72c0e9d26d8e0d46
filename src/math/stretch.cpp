#include "math/stretch.hpp"

#include <algorithm>
#include <cmath>

namespace qb::math {

namespace {

// An assembly longer than this many parts stops growing: heights that large
// come only from hostile input, and each part costs an outline.
constexpr size_t kMaxParts = 4096;

// The face that draws `c` grown along one direction: the math face, or the
// second math face when only that one has a construction for it.
FaceGlyph growing_face(const MathFaces& faces, uint32_t c, bool vertical) {
    const FaceGlyph first = find_math_glyph(faces, c);
    auto grows = [&](const MathFont& f, uint32_t g) {
        return g != 0 && (f.variants(g, vertical).size() > 1 || !f.assembly(g, vertical).empty());
    };
    if (first.face == &faces.math && !grows(faces.math, first.glyph) && faces.second.valid()) {
        const uint32_t g = faces.second.glyph(c);
        if (grows(faces.second, g)) return {&faces.second, g};
    }
    return first;
}

using Ink = GrownGlyph;

Ink finish(Layout&& box, float top, float bottom) {
    box.ascent = std::max(0.0f, top);
    box.depth = std::max(0.0f, -bottom);
    return {std::move(box), top, bottom, true};
}

// One glyph `g` of `face` drawn by `box`, with the glyph's ink extent.
Ink ink_of(const MathFont& face, uint32_t g, Layout&& box, float size) {
    const Bounds b = face.bounds(g).value_or(Bounds{});
    const float s = face.scale(size);
    return finish(std::move(box), b.y_max * s, b.y_min * s);
}

// The character's own glyph: a glyph run whose text is `c`.
Ink own_glyph(const MathFont& face, uint32_t g, uint32_t c, float size) {
    return ink_of(face, g, single_glyph_box(face, g, c, size), size);
}

// A variant without a character of its own: a filled outline.
Ink variant_glyph(const MathFont& face, uint32_t g, float size) {
    return ink_of(face, g, outline_glyph_box(face, g, size), size);
}

// The parts in order with extenders repeated `r` times.
std::vector<hb_ot_math_glyph_part_t> expand(const std::vector<hb_ot_math_glyph_part_t>& parts, size_t r) {
    std::vector<hb_ot_math_glyph_part_t> out;
    for (const auto& p : parts) {
        const size_t n = (p.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) ? r : 1;
        out.insert(out.end(), n, p);
    }
    return out;
}

// The length of a sequence with every joint overlapping by `overlap` only.
float longest(const std::vector<hb_ot_math_glyph_part_t>& seq, float overlap) {
    float len = 0;
    for (const auto& p : seq) len += static_cast<float>(p.full_advance);
    return len - overlap * static_cast<float>(seq.empty() ? 0 : seq.size() - 1);
}

// The glyph assembly at least `length` font units long: extenders repeated
// as few times as reach it with the least overlap, then the surplus taken up
// evenly by the joints, none overlapping less than the face's minimum nor
// more than its two connectors allow.
Ink assembly_glyph(const MathFont& face, const std::vector<hb_ot_math_glyph_part_t>& parts, bool vertical,
                   float length, float size) {
    const float o = face.min_connector_overlap(vertical);
    size_t extenders = 0;
    for (const auto& p : parts) extenders += (p.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) ? 1 : 0;
    const size_t fixed = parts.size() - extenders;
    // Extenders may be left out altogether when the other parts reach far
    // enough (a brace of its two ends and middle), as TeX builds them; an
    // assembly of extenders only keeps one of each.
    size_t r = extenders && fixed == 0 ? 1 : 0;
    if (extenders) {
        // Each repetition adds the extenders' length less their overlaps.
        const auto once = expand(parts, r);
        const float base = longest(once, o);
        float step = 0;
        for (const auto& p : parts)
            if (p.flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) step += static_cast<float>(p.full_advance) - o;
        const size_t cap = std::max<size_t>(1, (kMaxParts - std::min(kMaxParts, fixed)) / extenders);
        if (step > 0 && length > base) {
            const double more = std::ceil((static_cast<double>(length) - base) / step);
            r = static_cast<size_t>(std::min<double>(static_cast<double>(cap), static_cast<double>(r) + more));
        }
    }
    const auto seq = expand(parts, r);
    const size_t joints = seq.empty() ? 0 : seq.size() - 1;
    const float surplus = std::max(0.0f, longest(seq, o) - length);
    const float share = joints ? surplus / static_cast<float>(joints) : 0.0f;

    const float s = face.scale(size);
    Layout box;
    Path path;
    float pos = 0, top = -1e30f, bottom = 1e30f, thickness = 0;
    for (size_t i = 0; i < seq.size(); ++i) {
        const uint32_t g = seq[i].glyph;
        const Bounds b = face.bounds(g).value_or(Bounds{});
        if (vertical) {
            face.outline(path, g, size, 0, -pos * s);
            top = std::max(top, pos + b.y_max);
            bottom = std::min(bottom, pos + b.y_min);
            thickness = std::max(thickness, face.advance(g, size));
        } else {
            face.outline(path, g, size, pos * s, 0);
            top = std::max(top, b.y_max);
            bottom = std::min(bottom, b.y_min);
        }
        float advance = static_cast<float>(seq[i].full_advance);
        if (i + 1 < seq.size()) {
            const float room = static_cast<float>(
                std::min(seq[i].end_connector_length, seq[i + 1].start_connector_length));
            advance -= o + std::clamp(share, 0.0f, std::max(0.0f, room - o));
        }
        pos += advance;
    }
    box.width = vertical ? thickness : pos * s;
    box.draws.push_back(fill_draw(std::move(path)));
    if (seq.empty()) top = bottom = 0;
    return finish(std::move(box), top * s, bottom * s);
}

}  // namespace

GrownGlyph grow_glyph(const MathFaces& faces, uint32_t c, bool vertical, float length, float size, int level) {
    const auto [face, own] = growing_face(faces, c, vertical);
    if (!face->has_math() || own == 0) {
        Ink ink = own_glyph(*face, own, c, size);
        ink.found = own != 0;
        return ink;
    }
    const float s = face->scale(size);
    const float want = length > 0 && s > 0 ? std::min(length / s, 1e9f) : 0.0f;  // also catches NaN
    const auto variants = face->variants(own, vertical);
    size_t first = 0;
    if (vertical && level > 0) {
        // The script form stands in for the character's own glyph, measured
        // by its ink; the size variants past the own glyph follow it.
        if (const uint32_t alt = face->script_alternate(own, level); alt != own) {
            const auto b = face->bounds(alt);
            if (b && b->y_max - b->y_min >= want) return own_glyph(*face, alt, c, size);
            if (!variants.empty() && variants.front().glyph == own) first = 1;
        }
    }
    for (size_t i = first; i < variants.size(); ++i)
        if (const auto& v = variants[i]; static_cast<float>(v.advance) >= want)
            return v.glyph == own ? own_glyph(*face, own, c, size) : variant_glyph(*face, v.glyph, size);
    const auto parts = face->assembly(own, vertical);
    if (!parts.empty()) return assembly_glyph(*face, parts, vertical, want, size);
    if (variants.empty() || variants.back().glyph == own) return own_glyph(*face, own, c, size);
    return variant_glyph(*face, variants.back().glyph, size);
}

GrownGlyph wide_glyph(const MathFaces& faces, uint32_t c, float width, float size) {
    const FaceGlyph first = find_math_glyph(faces, c);
    const auto [face, own] = growing_face(faces, c, false);
    if (own == 0 || !face->has_math()) {
        Ink ink = own_glyph(*face, own, c, size);
        ink.found = own != 0;
        return ink;
    }
    const float s = face->scale(size);
    const auto variants = face->variants(own, false);
    uint32_t best = own;
    for (const auto& v : variants)
        if (static_cast<float>(v.advance) * s <= width) best = v.glyph;
    const auto parts = face->assembly(own, false);
    if (!parts.empty() && (variants.empty() || static_cast<float>(variants.back().advance) * s < width))
        return assembly_glyph(*face, parts, false, width / s, size);
    if (best != own) return variant_glyph(*face, best, size);
    // The second face lends only its longer forms: the math face's own
    // glyph matches the formula's other accents.
    if (first.glyph != 0 && first.face != face) return own_glyph(*first.face, first.glyph, c, size);
    return own_glyph(*face, own, c, size);
}

Layout axis_delim(const MathFaces& faces, uint32_t c, float height, float axis, float size, int level) {
    Ink ink = grow_glyph(faces, c, true, height, size, level);
    // Move the ink's middle onto the axis (y grows downwards in boxes).
    const float dy = (ink.top + ink.bottom) / 2 - axis;
    for (Draw& d : ink.box.draws) shift_draw(d, 0, dy);
    ink.box.ascent = std::max(0.0f, ink.top - dy);
    ink.box.depth = std::max(0.0f, dy - ink.bottom);
    return std::move(ink.box);
}

GrownGlyph radical_sign(const MathFaces& faces, float height, float size, int level) {
    return grow_glyph(faces, 0x221A, true, height, size, level);
}

float delimiter_height(float ascent, float depth, float axis, float size) {
    const float half = fmax2(0.0f, fmax2(ascent - axis, depth + axis));
    return fmax2(2 * half * 0.901f, 2 * half - 0.5f * size);
}

namespace {

// The height of the empty box \big and its kin size their delimiter around.
float big_box_height(const MathFaces& faces, float factor, float size) {
    // The step is 1.2 times the height of a parenthesis, the strut amsmath
    // scales, taken from the face so that \big( is one size up from "(".
    const auto [face, paren] = find_math_glyph(faces, '(');
    const auto b = face->bounds(paren);
    const float step = b ? 1.2f * (b->y_max - b->y_min) * face->scale(size) : 1.2f * 0.84f * size;
    return factor * step;
}

}  // namespace

Layout big_delimiter(const MathFaces& faces, uint32_t c, float factor, float size) {
    const float axis = faces.axis(size), h = big_box_height(faces, factor, size);
    Layout box;
    // The delimiter TeX's rule asks of an empty box h tall centred on the axis.
    if (c != kNullDelim) box = axis_delim(faces, c, delimiter_height(h / 2, h / 2, 0, size), axis, size);
    box.ascent = fmax2(box.ascent, axis + h / 2);
    box.depth = fmax2(box.depth, h / 2 - axis);
    return box;
}

}  // namespace qb::math
