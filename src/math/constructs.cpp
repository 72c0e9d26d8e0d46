#include "math/constructs.hpp"

#include <algorithm>
#include <cmath>

#include "math/commands.hpp"
#include "math/environments.hpp"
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
Layout operator_name(const MathFaces& faces, std::string_view text, float size) {
    Layout box = upright_run(faces, text, size);
    box.italic = 0;
    return box;
}

// ---- accents ----------------------------------------------------------------

Layout accent_box(Layout&& base, Accent accent, float size) {
    const float w = base.width, a = base.ascent, d = base.depth;
    const bool wide = accent == Accent::Bar || accent == Accent::Overline || accent == Accent::Vec ||
                      accent == Accent::WideHat || accent == Accent::WideTilde;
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
    switch (accent) {
    case Accent::Bar:
    case Accent::Overline: line({{L, yb}, {R, yb}}); break;
    case Accent::Hat:
    case Accent::WideHat: line({{L, yb}, {cx, yt}, {R, yb}}); break;
    case Accent::Check: line({{L, yt}, {cx, yb}, {R, yt}}); break;
    case Accent::Tilde:
    case Accent::WideTilde: line({{L, ym}, {L + A / 4, yt}, {cx, ym}, {R - A / 4, yb}, {R, ym}}); break;
    case Accent::Breve: line({{L, yt}, {L + 0.22f * A, yb}, {R - 0.22f * A, yb}, {R, yt}}); break;
    case Accent::Acute: line({{cx - 0.28f * A, yb}, {cx + 0.28f * A, yt}}); break;
    case Accent::Grave: line({{cx - 0.28f * A, yt}, {cx + 0.28f * A, yb}}); break;
    case Accent::Vec: {
        const float h = std::min(0.34f * A, 0.22f * size);
        line({{L, ym}, {R, ym}});
        line({{R - h, ym - 0.088f * size}, {R, ym}, {R - h, ym + 0.088f * size}});
        break;
    }
    case Accent::Dot: dot(cx, ym); break;
    case Accent::Ddot:
        dot(cx - 0.26f * A, ym);
        dot(cx + 0.26f * A, ym);
        break;
    }
    return out;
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
    parts.push_back(stretchy_delim(f, '(', height, axis, st.size));
    parts.push_back(std::move(frac));
    parts.push_back(stretchy_delim(f, ')', height, axis, st.size));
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
    return it;
}

// ---- radicals -------------------------------------------------------------------

// The radical sign: the first of the sign's sizes at least `height` tall
// (height plus depth), as a glyph at the origin with its bounds. Growing the
// sign goes through this one call.
struct Sign {
    const MathFont* face;
    uint32_t glyph;
    Bounds bounds;  // font units
    float scale;
};
Sign radical_sign(const MathFaces& f, float height, float size) {
    const auto [face, own] = find_math_glyph(f, 0x221A);
    const uint32_t g = face->vertical_variant(own, height, size);
    return {face, g, face->bounds(g).value_or(Bounds{}), face->scale(size)};
}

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
    const Sign sign = radical_sign(f, needed, size);
    const float sign_total = (sign.bounds.y_max - sign.bounds.y_min) * sign.scale;
    if (sign_total > needed) gap += (sign_total - needed) / 2;
    const float rule_top = body.ascent + gap + t;  // the sign's top
    const float sign_bottom = sign_total - rule_top;  // below the baseline
    const float sign_adv = sign.face->advance(sign.glyph, size);

    // The degree: kern before, degree, kern after (negative: the sign slides
    // under the degree), its baseline raised over the sign's bottom.
    const float xo = degree ? fmax2(0.0f, kern_before + degree->width + kern_after) : 0.0f;
    Layout out;
    out.width = xo + sign_adv + body.width;
    out.ascent = rule_top + extra;
    out.depth = fmax2(body.depth, sign_bottom);
    Path path;
    sign.face->outline(path, sign.glyph, size, xo, sign.bounds.y_max * sign.scale - rule_top);
    out.draws.push_back(fill_draw(std::move(path)));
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

Layout upright_run(const MathFaces& faces, std::string_view text, float size) {
    std::vector<Layout> boxes;
    for (const auto& c : text::decode_utf8(text)) boxes.push_back(styled_glyph_box(faces, c.cp, kRoman, size));
    return join_boxes(std::move(boxes));
}

Layout text_box(const Engine& e, std::string_view text, float size, int style) {
    Layout box;
    const MathFont& face = body_face(e, style);
    if (!face.valid()) return box;
    GlyphRun run = text::shape_text(face.data(), text, size);
    box.width = text::total_advance(run);
    // As tall and deep as its glyphs reach, not as the face's lines: text in
    // a formula must not push fractions and delimiters apart.
    const float s = face.scale(size);
    for (const PositionedGlyph& g : run.glyphs)
        if (const auto b = face.bounds(g.glyph_id)) {
            box.ascent = fmax2(box.ascent, b->y_max * s - g.y);
            box.depth = fmax2(box.depth, g.y - b->y_min * s);
        }
    box.draws.push_back(glyph_draw(std::move(run)));
    return box;
}

Layout make_delim(const MathFaces& faces, uint32_t left, Layout&& body, uint32_t right, float size) {
    const float axis = faces.axis(size);
    const float H = 2 * fmax2(fmax2(0.0f, body.ascent - axis), body.depth + axis);
    Layout gap;
    gap.width = 0.05f * size;
    std::vector<Layout> parts;
    if (left != kNullDelim) {
        parts.push_back(stretchy_delim(faces, left, H, axis, size));
        parts.push_back(gap);
    }
    parts.push_back(std::move(body));
    if (right != kNullDelim) {
        parts.push_back(gap);
        parts.push_back(stretchy_delim(faces, right, H, axis, size));
    }
    // The gaps never raise the maxima: a delimiter's ascent and depth are >= 0.
    return join_boxes(std::move(parts));
}

Dispatched dispatch_command(Engine& e, const std::string& name, size_t pos, size_t end, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    if (name == "colon") return {colon_item(f, st), pos};
    const CommandInfo* info = find_command(name);
    if (!info) {
        e.unknown.push_back(name);
        return {item_of(upright_run(f, name, size), AtomClass::Ord), pos};
    }
    switch (info->kind) {
    case CommandKind::Symbol: return {char_item(f, info->cp, info->cls, st), pos};
    case CommandKind::BigOp: {
        Item it = item_of(op_glyph(f, info->cp, st.display(), size), AtomClass::Op);
        it.limits = info->integral ? Limits::Never : Limits::Automatic;
        return {std::move(it), pos};
    }
    case CommandKind::Function: {
        // Only the names of limits take their scripts above and below in display style.
        constexpr std::string_view kLimits[] = {"lim", "limsup", "liminf", "max", "min", "sup", "inf",
                                                "det", "Pr", "gcd", "argmax", "argmin"};
        Item it = item_of(operator_name(f, name, size), AtomClass::Op);
        it.limits = std::find(std::begin(kLimits), std::end(kLimits), name) != std::end(kLimits) ? Limits::Automatic
                                                                                               : Limits::Never;
        return {std::move(it), pos};
    }
    case CommandKind::FontStyle: {
        const Argument a = read_argument(e.stream, pos, end);
        MathState inner = st;
        inner.style = info->style;
        Item it = group_item(e, a.range, inner);
        it.cls = AtomClass::Ord;
        return {std::move(it), a.next};
    }
    case CommandKind::AccentMark: {
        const Argument a = read_argument(e.stream, pos, end);
        Item base = group_item(e, a.range, st.in(f, cramped(st.mstyle)));
        const Layout& bl = base.layout;
        const GlyphRef first = bl.first, last = bl.last;
        const float italic = bl.italic;
        Item it = item_of(accent_box(std::move(base.layout), info->accent, size), AtomClass::Ord);
        if (base.char_atom) {
            // Scripts of an accented character are placed as on the character itself.
            it.char_atom = true;
            it.layout.first = first;
            it.layout.last = last;
            it.layout.italic = italic;
        }
        return {std::move(it), a.next};
    }
    case CommandKind::Spacing: {
        Item it;
        it.layout.width = info->em * size;
        it.spacing = true;
        return {std::move(it), pos};
    }
    case CommandKind::Frac:
    case CommandKind::Binom: return fraction(e, name, pos, end, st);
    case CommandKind::Sqrt: {
        const Stream& s = e.stream;
        size_t p = skip_spaces(s, pos, end);
        std::optional<Range> degree;
        if (p < end && s[p] == '[') {
            const size_t q = e.next_close_bracket(p + 1);
            if (q < end) {
                degree = Range{p + 1, q};
                p = q + 1;
            }
        }
        std::optional<Layout> degree_box;
        if (degree) degree_box = parse_box(e, *degree, st.in(f, MathStyle::ScriptScript));
        ArgBox body = argument_box(e, p, end, st.in(f, cramped(st.mstyle)));
        return {item_of(radical_box(f, std::move(degree_box), std::move(body.box), st), AtomClass::Ord), body.next};
    }
    case CommandKind::Left: {
        const Delim left = read_delimiter(e.stream, pos, end);
        const RightSearch right = find_right(e.stream, left.next, end);
        Layout body = parse_box(e, right.body, st);
        return {item_of(make_delim(f, left.cp, std::move(body), right.delim, size), AtomClass::Inner), right.next};
    }
    case CommandKind::Right: return {std::nullopt, read_delimiter(e.stream, pos, end).next};
    case CommandKind::Begin: return environment_item(e, pos, end, st);
    case CommandKind::Text: {
        const Raw raw = raw_argument(e, pos, end);
        return {item_of(text_box(e, raw.text, size, info->style), AtomClass::Ord), raw.next};
    }
    case CommandKind::OperatorName: {
        const Raw raw = raw_argument(e, pos, end);
        Item it = item_of(operator_name(f, raw.text, size), AtomClass::Op);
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
