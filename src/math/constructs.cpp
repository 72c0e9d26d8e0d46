#include "math/constructs.hpp"

#include <algorithm>
#include <cmath>

#include "math/accents.hpp"
#include "math/commands.hpp"
#include "math/environments.hpp"
#include "math/stretch.hpp"
#include "fonts/resolve.hpp"
#include "text/face.hpp"
#include "text/layout.hpp"
#include "text/shape.hpp"

namespace qb::math {

Item item_of(Layout&& box, AtomClass cls) {
    Item it;
    it.layout = std::move(box);
    it.cls = cls;
    return it;
}

namespace {

// ---- upright runs and text ------------------------------------------------

// The body face of the formula's selector, made bold (\textbf) or italic
// (\textit) when `style` asks for it.
const MathFont& body_face(const Engine& e, int style = kRoman) {
    const fonts::MathFonts& f = *e.faces.fonts;
    const bool bold = f.bold || style == kBold, italic = f.italic || style == kItalic;
    return e.faces.body[2 * bold + italic];
}

// An operator name: an upright run that, being a box, has no italic correction.
Layout operator_name(const MathFaces& faces, std::string_view text, const MathState& st) {
    Layout box = upright_run(faces, text, st.size, st.level());
    box.italic = 0;
    return box;
}

// ---- fractions ----------------------------------------------------------------

// A fraction (`rule`) or a stack of `num` over `den`, already set in the
// numerator and denominator styles of `st`, centred on the axis. With
// `null_space`, the null delimiter space is added on both sides.
Layout fraction_box(const MathFaces& f, Layout&& num, Layout&& den, bool rule, const MathState& st,
                    bool null_space) {
    const float size = st.size;
    const bool d = st.display();
    const float axis = f.axis(size);
    float u = 0, v = 0, t = 0;
    if (rule) {
        t = f.constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, size, 0.04f);
        const float gn = d ? f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN, size, 0.12f)
                           : f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN, size, 0.04f);
        const float gd = d ? f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN, size, 0.12f)
                           : f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN, size, 0.04f);
        u = d ? f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP, size, 0.68f)
              : f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP, size, 0.4f);
        v = d ? f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN, size, 0.68f)
              : f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, size, 0.4f);
        u = fmax2(u, gn + t / 2 + axis + num.depth);
        v = fmax2(v, gd + t / 2 - axis + den.ascent);
    } else {
        u = d ? f.constant(HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP, size, 0.68f)
              : f.constant(HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP, size, 0.45f);
        v = d ? f.constant(HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN, size, 0.68f)
              : f.constant(HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN, size, 0.35f);
        const float gap_min = d ? f.constant(HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN, size, 0.3f)
                                : f.constant(HB_OT_MATH_CONSTANT_STACK_GAP_MIN, size, 0.12f);
        const float gap = (u - num.depth) - (den.ascent - v);
        if (gap < gap_min) {
            u += (gap_min - gap) / 2;
            v += (gap_min - gap) / 2;
        }
    }
    // The null delimiter space is a fixed length of the formula, whatever the style.
    const float p = null_space ? 0.12f * st.base : 0.0f;
    const float W = fmax2(num.width, den.width);
    Layout out;
    out.width = W + 2 * p;
    out.ascent = u + num.ascent;
    out.depth = v + den.depth;
    const float nw = num.width, dw = den.width;
    place(out.draws, std::move(num), p + (W - nw) / 2, -u);
    place(out.draws, std::move(den), p + (W - dw) / 2, v);
    if (rule) out.draws.push_back(fill_draw(rect_path(p, -axis - t / 2, p + W, -axis + t / 2)));
    return out;
}

// \frac and its relatives: `display` (\dfrac, \dbinom, \cfrac) or `text`
// (\tfrac, \tbinom) set the construct in that style; `delimited` draws
// parentheses around a stack (\binom) sized for the style, not the contents.
struct FracKind {
    bool rule = true;
    bool delimited = false;
    std::optional<MathStyle> style;
    bool continued = false;
};

FracKind frac_kind(std::string_view name) {
    FracKind k;
    if (name.ends_with("binom")) {
        k.rule = false;
        k.delimited = true;
    }
    if (name == "dfrac" || name == "dbinom" || name == "cfrac") k.style = MathStyle::Display;
    if (name == "tfrac" || name == "tbinom") k.style = MathStyle::Text;
    k.continued = name == "cfrac";
    return k;
}

Dispatched fraction(Engine& e, std::string_view name, size_t pos, size_t end, const MathState& outer) {
    const MathFaces& f = e.faces;
    const FracKind k = frac_kind(name);
    const MathState st = k.style ? outer.in(f, *k.style) : outer;
    ArgBox num = argument_box(e, pos, end, st.in(f, num_of(st.mstyle)));
    ArgBox den = argument_box(e, num.next, end, st.in(f, den_of(st.mstyle)));
    if (k.continued) {
        // A continued fraction's numerator holds a strut, so that every level
        // of the continued fraction is spaced alike.
        num.box.ascent = fmax2(num.box.ascent, 0.84f * st.base);
        num.box.depth = fmax2(num.box.depth, 0.36f * st.base);
    }
    Layout frac = fraction_box(f, std::move(num.box), std::move(den.box), k.rule, st, !k.delimited);
    if (k.continued) frac.width -= 0.12f * st.base;  // its null space on the right is taken back
    if (!k.delimited) return {item_of(std::move(frac), AtomClass::Ord), den.next};
    // Generalized fractions take delimiters of a fixed size for the style, centred on the axis.
    const float axis = f.axis(st.size);
    const float height = (st.display() ? 2.39f : 1.01f) * st.size;
    std::vector<Layout> parts;
    parts.push_back(axis_delim(f, '(', height, axis, st.size, st.level()));
    parts.push_back(std::move(frac));
    parts.push_back(axis_delim(f, ')', height, axis, st.size, st.level()));
    // Spaced as an ordinary atom, as the braces around amsmath's fractions make it.
    return {item_of(join_boxes(std::move(parts)), AtomClass::Ord), den.next};
}

// \colon: the ratio sign with 2 mu before and 6 mu after, as amsmath spaces
// it (the colon of "f: X -> Y").
Item colon_item(const MathFaces& f, const MathState& st) {
    Item it = char_item(f, 0x2236, AtomClass::Ord, st);
    const float mu = st.size / 18;
    for (Draw& d : it.layout.draws) shift_draw(d, 2 * mu, 0);
    it.layout.width += 8 * mu;
    it.italic_pending = false;
    it.leading_space = true;
    return it;
}

// ---- radicals -------------------------------------------------------------------

// `body` is set in the cramped form of `st`, `degree` in scriptscript style.
Layout radical_box(const MathFaces& f, std::optional<Layout>&& degree, Layout&& body, const MathState& st) {
    const float size = st.size;
    float gap = st.display() ? f.constant(HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP, size, 0.17f)
                             : f.constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, size, 0.05f);
    const float t = f.constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, size, 0.04f);
    const float extra = f.math.has_math() ? f.math.constant(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, size) : t;
    const float kern_before = f.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, size, 0.05f);
    const float kern_after = f.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, size, -0.1f);
    const float raise = f.math.has_math()
                            ? f.math.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT, size) / 100
                            : 0.6f;

    // The sign covers the body, the gap and the rule; any excess height is
    // shared between the gap and the depth, so the body sits in the middle.
    const float needed = body.ascent + body.depth + gap + t;
    GrownGlyph sign = radical_sign(f, needed, size, st.level());
    const float sign_total = sign.top - sign.bottom;
    if (sign_total > needed) gap += (sign_total - needed) / 2;
    const float rule_top = body.ascent + gap + t;  // the sign's top
    const float sign_bottom = sign_total - rule_top;  // below the baseline
    const float sign_adv = sign.box.width;

    // The degree: kern before, degree, kern after (negative: the sign slides
    // under the degree), its baseline raised over the sign's bottom.
    const float xo = degree ? fmax2(0.0f, kern_before + degree->width + kern_after) : 0.0f;
    Layout out;
    out.width = xo + sign_adv + body.width;
    out.ascent = rule_top + extra;
    out.depth = fmax2(body.depth, sign_bottom);
    place(out.draws, std::move(sign.box), xo, sign.top - rule_top);
    out.draws.push_back(
        fill_draw(rect_path(xo + sign_adv, -rule_top, xo + sign_adv + body.width, -(rule_top - t))));
    place(out.draws, std::move(body), xo + sign_adv, 0);
    if (degree) {
        const float base = sign_bottom - raise * sign_total;  // y of the degree's baseline
        out.ascent = fmax2(out.ascent, degree->ascent - base);
        out.depth = fmax2(out.depth, base + degree->depth);
        place(out.draws, std::move(*degree), kern_before, base);
    }
    return out;
}

// ---- colours ------------------------------------------------------------------------

int hex_digit(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

Layout colored(Layout&& body, const Color& color, bool box, float size) {
    if (!box) {
        for (Draw& d : body.draws)
            if (!d.color) d.color = color;
        return std::move(body);
    }
    const float m = 0.1f * size;
    Draw bg = fill_draw(rect_path(-m, -body.ascent - m, body.width + m, body.depth + m));
    bg.color = color;
    body.draws.insert(body.draws.begin(), std::move(bg));
    return std::move(body);
}

// ---- arguments ------------------------------------------------------------------------

struct Raw {
    std::string text;
    size_t next;
};
Raw raw_argument(const Engine& e, size_t pos, size_t end) {
    const Argument a = read_argument(e.stream, pos, end);
    return {stream_text(e.stream, a.range), a.next};
}

// An optional argument in brackets at `p` (after spaces): its range, with
// `p` moved past the "]"; none, and `p` unchanged, without a closed one.
std::optional<Range> bracket_argument(Engine& e, size_t& p, size_t end) {
    const size_t q0 = skip_spaces(e.stream, p, end);
    if (q0 >= end || e.stream[q0] != '[') return std::nullopt;
    const size_t q = e.next_close_bracket(q0 + 1);
    if (q >= end) return std::nullopt;
    p = q + 1;
    return Range{q0 + 1, q};
}

// ---- delimited groups ---------------------------------------------------------------

// The body of \left ... \right split at its own \middle commands (not those
// inside braces or inner \left ... \right pairs).
struct Middles {
    std::vector<Range> pieces;
    std::vector<uint32_t> delims;  // one between each two pieces
};
Middles split_middles(const Stream& s, Range body) {
    Middles out;
    const size_t end = std::min(body.end, s.size());
    size_t start = body.start, braces = 0, lefts = 0;
    for (size_t i = body.start; i < end;) {
        const uint32_t c = s[i];
        if (c == '{' || c == '}') {
            if (c == '{') ++braces;
            else if (braces > 0) --braces;
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        const Command cmd = read_command(s, i, end);
        size_t next = cmd.next;
        if (cmd.name == "left") {
            ++lefts;
        } else if (cmd.name == "right") {
            if (lefts > 0) --lefts;
        } else if (cmd.name == "middle" && braces == 0 && lefts == 0) {
            const Delim d = read_delimiter(s, next, end);
            out.pieces.push_back({start, i});
            out.delims.push_back(d.cp);
            next = start = d.next;
        }
        i = next;
    }
    out.pieces.push_back({start, std::max(start, end)});
    return out;
}

// \left ... \right: the delimiters, and any \middle ones, sized together
// to the whole body.
Layout left_right(Engine& e, uint32_t left, Range body_r, uint32_t right, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    const Middles m = split_middles(e.stream, body_r);
    if (m.delims.empty()) return make_delim(f, left, parse_box(e, body_r, st), right, size, st.level());
    std::vector<std::vector<Item>> pieces;
    float ascent = 0, depth = 0;
    for (const Range& r : m.pieces) {
        pieces.push_back(parse_items(e, r, st));
        for (const Item& it : pieces.back()) {
            ascent = fmax2(ascent, it.layout.ascent);
            depth = fmax2(depth, it.layout.depth);
        }
    }
    const float axis = f.axis(size), height = delimiter_height(ascent, depth, axis, size);
    std::vector<Item> items;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            Layout d;
            if (m.delims[i - 1] != kNullDelim) d = axis_delim(f, m.delims[i - 1], height, axis, size, st.level());
            items.push_back(item_of(std::move(d), AtomClass::Ord));
        }
        for (Item& it : pieces[i]) items.push_back(std::move(it));
    }
    Layout body = assemble(std::move(items), size, st.level());
    return delimited(f, left, std::move(body), right, height, size, st.level());
}

}  // namespace

std::optional<Color> parse_color(std::string_view raw) {
    const auto chars = text::decode_utf8(raw);
    size_t b = 0, n = chars.size();
    auto space = [](uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (b < n && space(chars[b].cp)) ++b;
    while (n > b && space(chars[n - 1].cp)) --n;
    if (b < n && chars[b].cp == '#') ++b;
    const size_t len = n - b;
    if (len != 3 && len != 4 && len != 6 && len != 8) return std::nullopt;
    int d[8];
    for (size_t i = 0; i < len; ++i)
        if ((d[i] = hex_digit(chars[b + i].cp)) < 0) return std::nullopt;
    Color c;
    auto ch = [&](size_t i) { return static_cast<uint8_t>(len <= 4 ? d[i] * 17 : d[2 * i] * 16 + d[2 * i + 1]); };
    c.r = ch(0);
    c.g = ch(1);
    c.b = ch(2);
    c.a = (len == 4 || len == 8) ? ch(3) : 255;
    return c;
}

Layout upright_run(const MathFaces& faces, std::string_view text, float size, int level) {
    std::vector<Layout> boxes;
    for (const auto& c : text::decode_utf8(text))
        boxes.push_back(styled_glyph_box(faces, c.cp, kRoman, size, level));
    return join_boxes(std::move(boxes));
}

Layout text_box(const Engine& e, std::string_view text, float size, int style) {
    Layout box;
    const MathFont& face = body_face(e, style);
    if (!face.valid()) return box;
    // The layout of plain text labels: script runs, display order, and faces
    // found for the characters the body face lacks.
    const text::LayoutFaces faces{&face.data(), &fonts::text_fallback_chain(), &fonts::host_fallback};
    for (GlyphRun& run : text::layout_text(faces, size, text, text::Direction::Auto)) {
        box.width += text::total_advance(run);
        // As tall and deep as its glyphs reach, not as the face's lines: text
        // in a formula must not push fractions and delimiters apart.
        const bool own = run.font.data == face.data().data && run.font.index == face.data().index;
        const auto other = own ? nullptr : text::parse_font(run.font);
        const float s = own ? face.scale(size) : size / static_cast<float>(other->upem);
        for (const PositionedGlyph& g : run.glyphs) {
            std::optional<Bounds> b;
            if (own) {
                b = face.bounds(g.glyph_id);
            } else if (hb_glyph_extents_t e; hb_font_get_glyph_extents(other->font.get(), g.glyph_id, &e)) {
                b = Bounds{static_cast<float>(e.x_bearing), static_cast<float>(e.y_bearing + e.height),
                           static_cast<float>(e.x_bearing + e.width), static_cast<float>(e.y_bearing)};
            }
            if (b) {
                box.ascent = fmax2(box.ascent, b->y_max * s - g.y);
                box.depth = fmax2(box.depth, g.y - b->y_min * s);
            }
        }
        box.draws.push_back(glyph_draw(std::move(run)));
    }
    return box;
}

Layout delimited(const MathFaces& faces, uint32_t left, Layout&& body, uint32_t right, float height, float size,
                 int level) {
    const float axis = faces.axis(size);
    // A missing delimiter leaves the null delimiter space.
    auto side = [&](uint32_t c) {
        if (c != kNullDelim) return axis_delim(faces, c, height, axis, size, level);
        Layout space;
        space.width = 0.12f * size;
        return space;
    };
    std::vector<Layout> parts;
    parts.push_back(side(left));
    parts.push_back(std::move(body));
    parts.push_back(side(right));
    return join_boxes(std::move(parts));
}

Layout make_delim(const MathFaces& faces, uint32_t left, Layout&& body, uint32_t right, float size, int level) {
    const float height = delimiter_height(body.ascent, body.depth, faces.axis(size), size);
    return delimited(faces, left, std::move(body), right, height, size, level);
}

Dispatched dispatch_command(Engine& e, const std::string& name, size_t pos, size_t end, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    if (name == "colon") return {colon_item(f, st), pos};
    const CommandInfo* info = find_command(name);
    if (!info) {
        e.unknown.push_back(name);
        return {item_of(upright_run(f, name, size, st.level()), AtomClass::Ord), pos};
    }
    switch (info->kind) {
    case CommandKind::Symbol: return {char_item(f, info->cp, info->cls, st), pos};
    case CommandKind::BigOp: {
        Item it = item_of(op_glyph(f, info->cp, st.display(), size, st.level()), AtomClass::Op);
        it.limits = info->integral ? Limits::Never : Limits::Automatic;
        return {std::move(it), pos};
    }
    case CommandKind::Function: {
        // Only the names of limits take their scripts above and below in display style.
        constexpr std::string_view kLimits[] = {"lim", "limsup", "liminf", "max", "min", "sup", "inf",
                                                "det", "Pr", "gcd", "argmax", "argmin"};
        Item it = item_of(operator_name(f, name, st), AtomClass::Op);
        it.limits = std::find(std::begin(kLimits), std::end(kLimits), name) != std::end(kLimits) ? Limits::Automatic
                                                                                               : Limits::Never;
        return {std::move(it), pos};
    }
    case CommandKind::FontStyle: {
        const Argument a = read_argument(e.stream, pos, end);
        MathState inner = st;
        inner.style = info->style;
        inner.bold_digits = name == "boldsymbol";
        Item it = group_item(e, a.range, inner);
        it.cls = AtomClass::Ord;
        return {std::move(it), a.next};
    }
    case CommandKind::AccentMark: {
        const Argument a = read_argument(e.stream, pos, end);
        // Accent and overline bases are cramped; an underline's is not.
        const bool under = info->accent == Accent::Underline;
        Item base = group_item(e, a.range, st.in(f, under ? st.mstyle : cramped(st.mstyle)));
        const Layout& bl = base.layout;
        const GlyphRef first = bl.first, last = bl.last;
        const float italic = bl.italic;
        Item it = item_of(accent_box(f, std::move(base.layout), info->accent, size), AtomClass::Ord);
        if (base.char_atom) {
            // Scripts of an accented character are placed as on the character itself.
            it.char_atom = true;
            it.layout.first = first;
            it.layout.last = last;
            it.layout.italic = italic;
            it.italic_pending = base.italic_pending;
        }
        return {std::move(it), a.next};
    }
    case CommandKind::Spacing: {
        Item it;
        it.layout.width = info->em * size;
        // Lengths in ems of the text face stay at the formula's size in any
        // style; the others are in mu, which shrink with it.
        if (name == "quad" || name == "qquad" || name == "enspace") it.layout.width = info->em * st.base;
        if (name == " ") {
            // A control space is the text face's word space at the formula's
            // size, whatever the style: it belongs to the text around the
            // formula, not to its math.
            const MathFont& body = body_face(e);
            if (const uint32_t g = body.glyph(' ')) it.layout.width = body.advance(g, st.base);
        }
        it.spacing = true;
        return {std::move(it), pos};
    }
    case CommandKind::Frac:
    case CommandKind::Binom: return fraction(e, name, pos, end, st);
    case CommandKind::Sqrt: {
        size_t p = pos;
        const std::optional<Range> degree = bracket_argument(e, p, end);
        std::optional<Layout> degree_box;
        if (degree) degree_box = parse_box(e, *degree, st.in(f, MathStyle::ScriptScript));
        ArgBox body = argument_box(e, p, end, st.in(f, cramped(st.mstyle)));
        return {item_of(radical_box(f, std::move(degree_box), std::move(body.box), st), AtomClass::Ord), body.next};
    }
    case CommandKind::Left: {
        const Delim left = read_delimiter(e.stream, pos, end);
        const RightSearch right = find_right(e.stream, left.next, end);
        return {item_of(left_right(e, left.cp, right.body, right.delim, st), AtomClass::Inner), right.next};
    }
    case CommandKind::Middle: {
        // Outside \left ... \right: the delimiter at its own size.
        const Delim d = read_delimiter(e.stream, pos, end);
        if (d.cp == kNullDelim) return {item_of(Layout{}, AtomClass::Ord), d.next};
        return {item_of(axis_delim(f, d.cp, 0, f.axis(size), size, st.level()), AtomClass::Ord), d.next};
    }
    case CommandKind::BigDelim: {
        const Delim d = read_delimiter(e.stream, pos, end);
        // amsmath sets \big and its kin in a box of their own, at text size in any style.
        return {item_of(big_delimiter(f, d.cp, info->em, st.base), info->cls), d.next};
    }
    case CommandKind::Brace: {
        const Argument a = read_argument(e.stream, pos, end);
        return {brace_item(e, a.range, info->cp, st), a.next};
    }
    case CommandKind::XArrow: {
        size_t p = pos;
        const std::optional<Range> below = bracket_argument(e, p, end);
        const Argument above = read_argument(e.stream, p, end);
        return {xarrow_item(e, below, above.range, info->cp, st), above.next};
    }
    case CommandKind::Right: return {std::nullopt, read_delimiter(e.stream, pos, end).next};
    case CommandKind::Begin: return environment_item(e, pos, end, st);
    case CommandKind::Text: {
        const Raw raw = raw_argument(e, pos, end);
        return {item_of(text_box(e, raw.text, size, info->style), AtomClass::Ord), raw.next};
    }
    case CommandKind::OperatorName: {
        const Raw raw = raw_argument(e, pos, end);
        Item it = item_of(operator_name(f, raw.text, st), AtomClass::Op);
        it.limits = Limits::Never;
        return {std::move(it), raw.next};
    }
    case CommandKind::TextColor:
    case CommandKind::ColorBox: {
        const Raw raw = raw_argument(e, pos, end);
        const Argument body_arg = read_argument(e.stream, raw.next, end);
        Layout body = parse_box(e, body_arg.range, st);
        if (const auto color = parse_color(raw.text))
            body = colored(std::move(body), *color, info->kind == CommandKind::ColorBox, size);
        return {item_of(std::move(body), AtomClass::Ord), body_arg.next};
    }
    case CommandKind::PaddedRel:
    case CommandKind::Bmod:
    case CommandKind::Pmod:
    case CommandKind::Phantom:
    case CommandKind::Length:
    case CommandKind::Stack:
    case CommandKind::Substack: return placement_command(e, *info, pos, end, st);
    }
    return {std::nullopt, pos};
}

}  // namespace qb::math
