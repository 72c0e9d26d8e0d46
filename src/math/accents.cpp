#include "math/accents.hpp"

#include <algorithm>
#include <cmath>

#include "math/stretch.hpp"
#include "text/shape.hpp"

namespace qb::math {

namespace {

// How far above the baseline an accent over a base `h` tall sits: it comes
// down by the base's height as far as accentBaseHeight allows.
float accent_rise(const MathFaces& f, float h, float size) {
    return h - std::min(h, f.constant(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, size, 0.45f));
}

constexpr hb_tag_t kDotless = HB_TAG('d', 't', 'l', 's');
constexpr hb_tag_t kFlattened = HB_TAG('f', 'l', 'a', 'c');

// The accent character of each accent command; 0 for the rules.
uint32_t accent_char(Accent a) {
    switch (a) {
    case Accent::Hat: case Accent::WideHat: return 0x0302;
    case Accent::Check: return 0x030C;
    case Accent::Tilde: case Accent::WideTilde: return 0x0303;
    case Accent::Acute: return 0x0301;
    case Accent::Grave: return 0x0300;
    case Accent::Dot: return 0x0307;
    case Accent::Ddot: return 0x0308;
    case Accent::Breve: return 0x0306;
    case Accent::Bar: return 0x0304;
    case Accent::Vec: case Accent::OverRightArrow: return 0x20D7;
    case Accent::OverLeftArrow: return 0x20D6;
    case Accent::Ring: return 0x030A;
    case Accent::Overline: case Accent::Underline: return 0;
    }
    return 0;
}

bool wide_accent(Accent a) {
    return a == Accent::WideHat || a == Accent::WideTilde || a == Accent::OverRightArrow ||
           a == Accent::OverLeftArrow;
}

// ---- the base ----------------------------------------------------------------

// The base when it is one glyph of one of the formula's faces.
struct SingleGlyph {
    const MathFont* face;
    uint32_t glyph;
    uint32_t cp;  // the character of the run
};

const MathFont* face_of(const MathFaces& f, const FontData& data) {
    auto same = [&](const MathFont& m) { return m.valid() && m.data().data == data.data && m.data().index == data.index; };
    if (same(f.math)) return &f.math;
    if (same(f.second)) return &f.second;
    for (const MathFont& b : f.body)
        if (same(b)) return &b;
    if (same(f.symbol)) return &f.symbol;
    return nullptr;
}

std::optional<SingleGlyph> single_glyph(const MathFaces& f, const Layout& box) {
    if (box.draws.size() != 1) return std::nullopt;
    const Draw& d = box.draws[0];
    if (d.kind != Draw::Kind::Glyphs || !d.shape || d.x != 0 || d.y != 0) return std::nullopt;
    const GlyphRun& run = d.shape->run;
    if (run.glyphs.size() != 1) return std::nullopt;
    const MathFont* face = face_of(f, run.font);
    const auto chars = text::decode_utf8(run.text);
    if (!face || chars.size() != 1) return std::nullopt;
    return SingleGlyph{face, run.glyphs[0].glyph_id, chars[0].cp};
}

// The dotless form of an i or j base (plain or math italic): the dotless
// character where the face maps it, so the letter stays text in every
// output, else the glyph of the face's dotless feature.
std::optional<Layout> dotless_base(const MathFaces& f, const SingleGlyph& b, float size) {
    uint32_t plain = 0;
    switch (b.cp) {
    case 'i': plain = 0x0131; break;
    case 'j': plain = 0x0237; break;
    case 0x1D456: plain = 0x1D6A4; break;
    case 0x1D457: plain = 0x1D6A5; break;
    default: return std::nullopt;
    }
    const MathFont& face = *b.face;
    const bool math_face = &face == &f.math || &face == &f.second;
    if (const uint32_t g = face.glyph(plain)) {
        Layout box = single_glyph_box(face, g, plain, size);
        if (math_face) {
            box.italic = face.italic(g, size);
        } else if (&face == &f.body[1] || &face == &f.body[3]) {
            if (auto bb = face.bounds(g)) box.italic = std::max(0.0f, bb->x_max * face.scale(size) - box.width);
        }
        return box;
    }
    const uint32_t g = face.feature_glyph(b.cp, kDotless);
    if (g == 0 || g == b.glyph) return std::nullopt;
    Layout box = outline_glyph_box(face, g, size);
    if (math_face) box.italic = face.italic(g, size);
    return box;
}

// Where an accent attaches over a one-glyph base: the face's top accent
// attachment, or for a face without one the middle of the ink's top,
// following the slant of an italic face.
float base_attachment(const SingleGlyph& b, float size) {
    if (b.face->has_math()) return b.face->top_accent(b.glyph, size);
    const auto bounds = b.face->bounds(b.glyph);
    if (!bounds) return b.face->advance(b.glyph, size) / 2;
    const float s = b.face->scale(size);
    return ((bounds->x_min + bounds->x_max) / 2 + b.face->slant() * (bounds->y_max - bounds->y_min) / 2) * s;
}

// ---- drawn marks, for a face without the accent glyph ------------------------

Layout drawn_accent(Layout&& base, Accent accent, float size) {
    const float w = base.width, a = base.ascent, d = base.depth;
    const bool wide = accent == Accent::Bar || wide_accent(accent) || accent == Accent::Vec;
    const float A = wide ? fmax2(w, 0.4f * size) : std::min(fmax2(0.9f * w, 0.3f * size), 0.66f * size);
    const float cx = w / 2, L = cx - A / 2, R = cx + A / 2;
    const float yb = -(a + 0.05f * size), yt = yb - 0.16f * size, ym = (yb + yt) / 2;
    const float t = std::max(0.055f * size, 0.7f);

    Layout out;
    out.width = w;
    out.ascent = a + 0.21f * size;
    out.depth = d;
    out.draws = std::move(base.draws);
    auto line = [&](std::initializer_list<std::pair<float, float>> pts) {
        Path p;
        bool first = true;
        for (auto [x, y] : pts) {
            if (first)
                p.move_to(x, y);
            else
                p.line_to(x, y);
            first = false;
        }
        out.draws.push_back(stroke_draw(std::move(p), t));
    };
    auto dot = [&](float x, float y) {
        const float h = 1.1f * t;
        out.draws.push_back(fill_draw(rect_path(x - h, y - h, x + h, y + h)));
    };
    const float h = std::min(0.34f * A, 0.22f * size), k = 0.088f * size;
    switch (accent) {
    case Accent::Bar: line({{L, yb}, {R, yb}}); break;
    case Accent::Hat:
    case Accent::WideHat: line({{L, yb}, {cx, yt}, {R, yb}}); break;
    case Accent::Check: line({{L, yt}, {cx, yb}, {R, yt}}); break;
    case Accent::Tilde:
    case Accent::WideTilde: line({{L, ym}, {L + A / 4, yt}, {cx, ym}, {R - A / 4, yb}, {R, ym}}); break;
    case Accent::Breve: line({{L, yt}, {L + 0.22f * A, yb}, {R - 0.22f * A, yb}, {R, yt}}); break;
    case Accent::Acute: line({{cx - 0.28f * A, yb}, {cx + 0.28f * A, yt}}); break;
    case Accent::Grave: line({{cx - 0.28f * A, yt}, {cx + 0.28f * A, yb}}); break;
    case Accent::Vec:
    case Accent::OverRightArrow:
        line({{L, ym}, {R, ym}});
        line({{R - h, ym - k}, {R, ym}, {R - h, ym + k}});
        break;
    case Accent::OverLeftArrow:
        line({{L, ym}, {R, ym}});
        line({{L + h, ym - k}, {L, ym}, {L + h, ym + k}});
        break;
    case Accent::Dot: dot(cx, ym); break;
    case Accent::Ddot:
        dot(cx - 0.26f * A, ym);
        dot(cx + 0.26f * A, ym);
        break;
    case Accent::Ring: {
        const float r = 0.07f * size;
        line({{cx + r, ym}, {cx, ym - r}, {cx - r, ym}, {cx, ym + r}, {cx + r, ym}});
        break;
    }
    case Accent::Overline:
    case Accent::Underline: break;
    }
    return out;
}

// ---- rules over and under ---------------------------------------------------

// \overline and \underline: a rule of the face's overbar (underbar)
// thickness, its gap away from the base's ink, and the extra space beyond.
Layout bar_box(const MathFaces& f, Layout&& base, bool over, float size) {
    using C = hb_ot_math_constant_t;
    const C gap_c = over ? HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP : HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP;
    const C rule_c = over ? HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS : HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS;
    const C extra_c = over ? HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER : HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER;
    const float gap = f.constant(gap_c, size, 0.12f), t = f.constant(rule_c, size, 0.04f);
    const float extra = f.constant(extra_c, size, 0.04f);
    Layout out = std::move(base);
    out.first = out.last = GlyphRef{};
    out.italic = 0;
    if (over) {
        out.draws.push_back(fill_draw(rect_path(0, -(out.ascent + gap + t), out.width, -(out.ascent + gap))));
        out.ascent += gap + t + extra;
    } else {
        out.draws.push_back(fill_draw(rect_path(0, out.depth + gap, out.width, out.depth + gap + t)));
        out.depth += gap + t + extra;
    }
    return out;
}

// ---- placing an accent glyph -------------------------------------------------

// The accent box for `accent` over a base of width w, and where it attaches.
struct AccentGlyph {
    Layout box;
    float attach = 0;
};

std::optional<AccentGlyph> accent_glyph(const MathFaces& f, Accent accent, float base_width, bool flatten,
                                        float size) {
    const uint32_t c = accent_char(accent);
    const FaceGlyph fg = find_math_glyph(f, c);
    if (fg.glyph == 0) return std::nullopt;
    AccentGlyph out;
    if (wide_accent(accent)) {
        GrownGlyph w = wide_glyph(f, c, base_width, size);
        if (!w.found) return std::nullopt;
        // Wide accents are centred over their base.
        out.attach = w.box.width / 2;
        out.box = std::move(w.box);
        return out;
    }
    const MathFont& face = *fg.face;
    const uint32_t g = flatten ? face.feature_glyph(c, kFlattened) : fg.glyph;
    // The flattened form has no character of its own: drawn as its outline.
    out.box = g == fg.glyph ? single_glyph_box(face, g, c, size) : outline_glyph_box(face, g, size);
    out.attach = face.top_accent(g, size);
    return out;
}

}  // namespace

Layout accent_box(const MathFaces& f, Layout&& base, Accent accent, float size) {
    if (accent == Accent::Overline || accent == Accent::Underline)
        return bar_box(f, std::move(base), accent == Accent::Overline, size);

    std::optional<SingleGlyph> single = single_glyph(f, base);
    if (single) {
        if (auto dotless = dotless_base(f, *single, size)) {
            base = std::move(*dotless);
            single = single_glyph(f, base);  // none for an outline: then the base's middle
        }
    }
    const float h = base.ascent;
    const bool flatten = f.math.has_math() && !base.accent_attach &&
                         h > f.math.constant(HB_OT_MATH_CONSTANT_FLATTENED_ACCENT_BASE_HEIGHT, size);
    std::optional<AccentGlyph> acc = accent_glyph(f, accent, base.width, flatten, size);
    if (!acc) return drawn_accent(std::move(base), accent, size);

    // Horizontally the attachment points meet (the middle of a base that is
    // not one glyph); vertically the accent comes down by the base's height
    // as far as accentBaseHeight allows.
    const float glyph_attach = single ? base_attachment(*single, size) : base.accent_attach.value_or(base.width / 2);
    const float base_attach = wide_accent(accent) ? base.width / 2 : glyph_attach;
    const float dx = base_attach - acc->attach;
    const float rise = accent_rise(f, h, size);
    Layout out;
    out.width = base.width;
    out.ascent = fmax2(h, rise + acc->box.ascent);
    out.depth = base.depth;
    out.italic = base.italic;
    if (single || base.accent_attach) out.accent_attach = glyph_attach;
    out.draws = std::move(base.draws);
    place(out.draws, std::move(acc->box), dx, -rise);
    return out;
}

Item brace_item(Engine& e, Range arg, uint32_t brace, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    const bool over = brace == 0x23DE;
    // The brace acts as an accent over (or under) its base, which cramps it.
    Layout base = parse_box(e, arg, st.in(f, cramped(st.mstyle)));
    // The widest form of the brace not wider than the base, centred on it;
    // over the base it comes down as an accent does, under it hangs from
    // the base's depth.
    GrownGlyph b = wide_glyph(f, brace, base.width, size);
    Layout out;
    out.width = base.width;
    out.ascent = base.ascent;
    out.depth = base.depth;
    const float bx = (base.width - b.box.width) / 2;
    if (b.found) {
        if (over) {
            const float h = base.ascent;
            const float rise = accent_rise(f, h, size);
            out.ascent = fmax2(h, rise + b.box.ascent);
            place(out.draws, std::move(b.box), bx, -rise);
        } else {
            out.depth = base.depth + b.box.ascent + b.box.depth;
            place(out.draws, std::move(b.box), bx, base.depth + b.box.ascent);
        }
    }
    place(out.draws, std::move(base), 0, 0);
    Item it;
    it.layout = std::move(out);
    it.cls = AtomClass::Op;
    it.limits = Limits::Always;
    return it;
}

namespace {

// An arrow at least `width` long as amsmath builds one: the arrow's glyph at
// the head end, a minus sign at the tail end reaching 7 mu under the head
// (its natural length), and between them a bar as thick as the minus sign.
Layout arrow_fill(const MathFaces& f, uint32_t arrow, float width, float size) {
    const float mu = size / 18;
    const auto [af, ag] = find_math_glyph(f, arrow);
    const auto [mf, mg] = find_math_glyph(f, 0x2212);
    const float aw = af->advance(ag, size), mw = mf->advance(mg, size);
    const float w = fmax2(width, mw + aw - 14 * mu);
    const bool right = arrow != 0x2190;
    Layout out;
    out.width = w;
    Layout head = single_glyph_box(*af, ag, arrow, size);
    out.ascent = head.ascent;
    out.depth = head.depth;
    const float tail_x = right ? 0 : w - mw;
    Path path;
    mf->outline(path, mg, size, tail_x, 0);
    out.draws.push_back(fill_draw(std::move(path)));
    if (const auto b = mf->bounds(mg)) {
        // The bar runs from the tail's ink to that of a minus sign set 7 mu
        // under the head.
        const float s = mf->scale(size), x_min = b->x_min * s, x_max = b->x_max * s;
        const float l = right ? x_min : aw - 7 * mu + x_min;
        const float r = right ? w - aw + 7 * mu - mw + x_max : w - mw + x_max;
        if (r > l) out.draws.push_back(fill_draw(rect_path(l, -b->y_max * s, r, -b->y_min * s)));
        out.ascent = fmax2(out.ascent, b->y_max * s);
        out.depth = fmax2(out.depth, -b->y_min * s);
    }
    place(out.draws, std::move(head), right ? w - aw : 0, 0);
    return out;
}

}  // namespace

Item xarrow_item(Engine& e, std::optional<Range> below_r, Range above_r, uint32_t arrow, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    const MathState over = st.in(f, script_of(st.mstyle)), under = st.in(f, subscript_of(st.mstyle));
    std::optional<Layout> above, below;
    if (!above_r.empty()) above = parse_box(e, above_r, over);
    if (below_r && !below_r->empty()) below = parse_box(e, *below_r, under);
    // The arrow spans each label with 5 mu before and 9 mu after it (script
    // mu); a label gets 3 mu after it, as in amsmath.
    const float mu = over.size / 18;
    float want = 0;
    for (const auto* l : {&above, &below})
        if (*l) want = fmax2(want, (*l)->width + 14 * mu);
    Layout a = arrow_fill(f, arrow, want, size);
    for (auto* l : {&above, &below})
        if (*l) (*l)->width += 3 * mu;
    Item n;
    n.layout = std::move(a);
    n.cls = AtomClass::Op;
    n.limits = Limits::Always;
    Item it = attach_scripts(f, std::move(n), std::move(above), std::move(below), st);
    it.cls = AtomClass::Rel;
    return it;
}

}  // namespace qb::math
