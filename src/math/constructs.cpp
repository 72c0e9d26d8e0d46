#include "math/constructs.hpp"

#include <algorithm>
#include <cmath>

#include "math/commands.hpp"
#include "math/environments.hpp"
#include "text/shape.hpp"
#include "text/vmetrics.hpp"

namespace qb::math {

namespace {

Item item_of(Layout&& box, AtomClass cls) {
    Item it;
    it.layout = std::move(box);
    it.cls = cls;
    return it;
}

// ---- upright runs and text ------------------------------------------------

const MathFont& body_face(const Engine& e) {
    const fonts::MathFonts& f = *e.faces.fonts;
    return e.faces.body[2 * f.bold + f.italic];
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

Layout fraction_box(Engine& e, Range num_r, Range den_r, bool rule, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    Layout num = parse_box(e, num_r, st.in(f, num_of(st.mstyle)));
    Layout den = parse_box(e, den_r, st.in(f, den_of(st.mstyle)));
    const float axis = f.axis(size);
    float t = 0, gn = 0.05f * size, gd = 0.05f * size;
    if (rule) {
        t = f.constant(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS, size, 0.04f);
        gn = f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN, size, 0.04f);
        gd = f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN, size, 0.04f);
    }
    const float u = fmax2(f.constant(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP, size, 0.4f),
                          gn + t / 2 + axis + num.depth);
    const float v = fmax2(f.constant(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN, size, 0.4f),
                          gd + t / 2 + den.ascent - axis);
    const float p = 0.12f * size;
    const float W = fmax2(num.width, den.width);
    Layout out;
    out.width = W + 2 * p;
    out.ascent = u + num.ascent;
    out.depth = v + den.depth;
    const float nw = num.width, dw = den.width;
    place(out.draws, std::move(num), p + (W - nw) / 2, -u);
    place(out.draws, std::move(den), p + (W - dw) / 2, v);
    if (rule) out.draws.push_back(fill_draw(rect_path(p / 4, -axis - t / 2, W + 2 * p - p / 4, -axis + t / 2)));
    return out;
}

// ---- radicals -------------------------------------------------------------------

Layout radical_box(Engine& e, std::optional<Range> degree_r, Range body_r, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    Layout body = parse_box(e, body_r, st.in(f, cramped(st.mstyle)));
    std::optional<Layout> degree;
    if (degree_r) {
        degree = parse_box(e, *degree_r, st.in(f, MathStyle::ScriptScript));
    }
    const float gap = f.constant(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP, size, 0.05f);
    const float t = f.constant(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS, size, 0.04f);
    const float extra = f.math.has_math() ? f.math.constant(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER, size) : t;
    const float kern_before = f.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE, size, 0.05f);
    const float kern_after = f.constant(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE, size, -0.1f);
    const float raise = f.math.has_math()
                            ? f.math.constant(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT, size) / 100
                            : 0.6f;

    const auto [face, own] = find_math_glyph(f, 0x221A);
    const uint32_t g = face->vertical_variant(own, body.ascent + body.depth + gap + t, size);
    const float s = face->scale(size);
    const Bounds b = face->bounds(g).value_or(Bounds{});
    const float sign_adv = face->advance(g, size);
    const float sign_height = (b.y_max - b.y_min) * s;

    const float rule_top = body.ascent + gap + t;
    const float xo = degree ? std::max(0.0f, degree->width + kern_before + kern_after) : 0.0f;
    Layout out;
    out.width = xo + sign_adv + body.width;
    out.ascent = rule_top + extra;
    out.depth = fmax2(body.depth, sign_height - rule_top);
    Path sign;
    face->outline(sign, g, size, xo, b.y_max * s - rule_top);
    out.draws.push_back(fill_draw(std::move(sign)));
    out.draws.push_back(
        fill_draw(rect_path(xo + sign_adv, -rule_top, xo + sign_adv + body.width, -(body.ascent + gap))));
    place(out.draws, std::move(body), xo + sign_adv, 0);
    if (degree) {
        const float dx = std::max(0.0f, xo - std::max(0.0f, kern_after) - degree->width);
        const float dy = -(degree->depth + rule_top * raise);
        place(out.draws, std::move(*degree), dx, dy);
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

Layout text_box(const Engine& e, std::string_view text, float size) {
    Layout box;
    const MathFont& face = body_face(e);
    if (!face.valid()) return box;
    GlyphRun run = text::shape_text(face.data(), text, size);
    box.width = text::total_advance(run);
    const auto m = text::font_vmetrics(face.data(), size);
    box.ascent = m.ascent;
    box.depth = m.descent;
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
    const CommandInfo* info = find_command(name);
    if (!info) {
        e.unknown.push_back(name);
        return {item_of(upright_run(f, name, size), AtomClass::Ord), pos};
    }
    switch (info->kind) {
    case CommandKind::Symbol: return {item_of(styled_glyph_box(f, info->cp, st.style, size), info->cls), pos};
    case CommandKind::BigOp: {
        Item it = item_of(op_glyph(f, info->cp, st.display(), size), AtomClass::Op);
        it.limits = info->integral ? Limits::Never : Limits::Automatic;
        return {std::move(it), pos};
    }
    case CommandKind::Function: return {item_of(upright_run(f, name, size), AtomClass::Op), pos};
    case CommandKind::FontStyle: {
        const Argument a = read_argument(e.stream, pos, end);
        MathState inner = st;
        inner.style = info->style;
        return {item_of(parse_box(e, a.range, inner), AtomClass::Ord), a.next};
    }
    case CommandKind::AccentMark: {
        const Argument a = read_argument(e.stream, pos, end);
        Layout base = parse_box(e, a.range, st.in(f, cramped(st.mstyle)));
        return {item_of(accent_box(std::move(base), info->accent, size), AtomClass::Ord), a.next};
    }
    case CommandKind::Spacing: {
        Item it;
        it.layout.width = info->em * size;
        it.spacing = true;
        return {std::move(it), pos};
    }
    case CommandKind::Frac:
    case CommandKind::Binom: {
        const Argument num = read_argument(e.stream, pos, end);
        const Argument den = read_argument(e.stream, num.next, end);
        const bool binom = info->kind == CommandKind::Binom;
        Layout frac = fraction_box(e, num.range, den.range, !binom, st);
        if (!binom) return {item_of(std::move(frac), AtomClass::Ord), den.next};
        return {item_of(make_delim(f, '(', std::move(frac), ')', size), AtomClass::Inner), den.next};
    }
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
        const Argument body = read_argument(s, p, end);
        return {item_of(radical_box(e, degree, body.range, st), AtomClass::Ord), body.next};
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
        return {item_of(text_box(e, raw.text, size), AtomClass::Ord), raw.next};
    }
    case CommandKind::OperatorName: {
        const Raw raw = raw_argument(e, pos, end);
        return {item_of(upright_run(f, raw.text, size), AtomClass::Op), raw.next};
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
