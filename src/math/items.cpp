#include "math/items.hpp"

#include <algorithm>
#include <limits>

#include "math/constructs.hpp"

namespace qb::math {

float level_size(const MathFaces& faces, float base, int level) {
    if (level <= 0) return base;
    const float factor = level == 1 ? faces.script_scale() : faces.scriptscript_scale();
    // Scripts stop shrinking at 4 pt (or at the text size when that is smaller).
    const float floor = base < 4.0f ? base : 4.0f;
    const float size = base * factor;
    return size >= floor ? size : floor;  // also catches NaN
}

MathState MathState::in(const MathFaces& faces, MathStyle s) const {
    MathState out = *this;
    out.mstyle = s;
    out.size = level_size(faces, base, size_level(s));
    return out;
}

MathState text_state(float size) {
    MathState st;
    st.size = st.base = size;
    return st;
}

size_t Engine::next_close_bracket(size_t p) {
    // One backward pass instead of a scan per radical: a row of unclosed
    // "\sqrt[" would otherwise search the rest of the stream for each one.
    if (close_brackets_.empty()) {
        close_brackets_.resize(stream.size() + 1);
        size_t next = stream.size();
        close_brackets_[stream.size()] = next;
        for (size_t i = stream.size(); i-- > 0;) {
            if (stream[i] == ']') next = i;
            close_brackets_[i] = next;
        }
    }
    return close_brackets_[std::min(p, stream.size())];
}

namespace {

std::optional<MathStyle> style_command(const std::string& name) {
    if (name == "displaystyle") return MathStyle::Display;
    if (name == "textstyle") return MathStyle::Text;
    if (name == "scriptstyle") return MathStyle::Script;
    if (name == "scriptscriptstyle") return MathStyle::ScriptScript;
    return std::nullopt;
}

// The negated form of a relation written after \not, where Unicode has one.
uint32_t negated_relation(std::string_view name) {
    struct Negation {
        std::string_view name;
        uint32_t cp;
    };
    static constexpr Negation kNegations[] = {
        {"=", 0x2260}, {"<", 0x226E}, {">", 0x226F}, {"in", 0x2209}, {"ni", 0x220C}, {"owns", 0x220C},
        {"equiv", 0x2262}, {"sim", 0x2241}, {"simeq", 0x2244}, {"cong", 0x2247}, {"approx", 0x2249},
        {"le", 0x2270}, {"leq", 0x2270}, {"ge", 0x2271}, {"geq", 0x2271}, {"subset", 0x2284},
        {"supset", 0x2285}, {"subseteq", 0x2288}, {"supseteq", 0x2289}, {"mid", 0x2224},
        {"parallel", 0x2226}, {"prec", 0x2280}, {"succ", 0x2281}, {"preceq", 0x22E0}, {"succeq", 0x22E1},
    };
    for (const Negation& n : kNegations)
        if (n.name == name) return n.cp;
    return 0;
}

// `it` struck through by a long solidus centred on it: the font's combining
// overlay where it has one, else a drawn slash.
void strike_through(const MathFaces& faces, Item& it, const MathState& st) {
    Layout& box = it.layout;
    const float cx = box.width / 2;
    const auto [face, g] = find_math_glyph(faces, 0x0338);
    const auto b = g ? face->bounds(g) : std::nullopt;
    if (b) {
        const float s = face->scale(st.size);
        const float dx = cx - (b->x_min + b->x_max) / 2 * s;
        box.draws.push_back(glyph_draw(single_glyph_run(face->data(), g, 0, 0x0338, st.size), dx, 0));
        box.ascent = fmax2(box.ascent, b->y_max * s);
        box.depth = fmax2(box.depth, -b->y_min * s);
        return;
    }
    const float axis = faces.axis(st.size), half = 0.5f * st.size;
    Path slash;
    slash.move_to(cx - 0.2f * half, -axis + half);
    slash.line_to(cx + 0.2f * half, -axis - half);
    box.draws.push_back(stroke_draw(std::move(slash), 0.06f * st.size));
    box.ascent = fmax2(box.ascent, axis + half);
    box.depth = fmax2(box.depth, half - axis);
}

struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
};

AtomClass char_class(uint32_t c) {
    switch (c) {
    case '!': case ')': case ']': return AtomClass::Close;
    case '(': case '[': return AtomClass::Open;
    case '*': case '+': case '-': return AtomClass::Bin;
    case ',': case ';': return AtomClass::Punct;
    case ':': case '<': case '=': case '>': return AtomClass::Rel;
    default: return AtomClass::Ord;
    }
}

float kern(const MathFaces& faces, const GlyphRef& ref, Corner corner, float height) {
    return ref.kernable ? faces.math.math_kern(ref.glyph, corner, height, ref.size) : 0.0f;
}

Item limits_box(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                float size) {
    const Layout& N = n.layout;
    // The limits of a slanted operator follow its slant: the upper one moves
    // right and the lower one left by half the italic correction.
    const float half_italic = N.italic / 2;
    float W = N.width;
    if (sup) W = fmax2(W, sup->width);
    if (sub) W = fmax2(W, sub->width);
    Layout out;
    out.width = W;
    out.ascent = N.ascent;
    out.depth = N.depth;
    float u = 0, v = 0;
    if (sup) {
        const float gap = faces.constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN, size, 0.1f);
        const float rise = faces.constant(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN, size, 0.15f);
        u = fmax2(N.ascent + gap + sup->depth, N.ascent + rise);
        out.ascent = fmax2(out.ascent, u + sup->ascent);
    }
    if (sub) {
        const float gap = faces.constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN, size, 0.1f);
        const float drop = faces.constant(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN, size, 0.3f);
        v = fmax2(N.depth + gap + sub->ascent, N.depth + drop);
        out.depth = fmax2(out.depth, v + sub->depth);
    }
    const float nw = N.width;
    place(out.draws, std::move(n.layout), (W - nw) / 2, 0);
    if (sup) {
        const float w = sup->width;
        place(out.draws, std::move(*sup), (W - w) / 2 + half_italic, -u);
    }
    if (sub) {
        const float w = sub->width;
        place(out.draws, std::move(*sub), (W - w) / 2 - half_italic, v);
    }
    Item it;
    it.layout = std::move(out);
    it.cls = n.cls;
    return it;
}

// Scripts beside the nucleus.
Item side_scripts(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                  const MathState& st) {
    const float size = st.size;
    const Layout& N = n.layout;
    const bool op = n.cls == AtomClass::Op;
    // The italic correction of a character: a superscript moves right by it
    // (an operator's glyph advance already covers it, so there its subscript
    // moves left instead).
    const float italic = n.char_atom || op ? N.italic : 0.0f;
    float x0 = N.width;
    float sup_x = x0 + italic, sub_x = x0;
    if (op) {
        sup_x = x0;
        sub_x = x0 - italic;
    }
    // A single character's scripts sit at fixed shifts; a box's (a big
    // operator is set as a box) follow its height and depth.
    float u = 0, v = 0;
    if (!n.char_atom || op) {
        u = N.ascent - faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, size, 0.3f);
        v = N.depth + faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, size, 0.05f);
    }
    if (sup) {
        const float shift =
            st.cramped() ? faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED, size, 0.35f)
                         : faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, size, 0.45f);
        const float bottom = faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, size, 0.125f);
        u = fmax2(fmax2(u, shift), sup->depth + bottom);
    }
    if (sub) {
        v = fmax2(v, faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, size, 0.15f));
        if (!sup) v = fmax2(v, sub->ascent - faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, size, 0.4f));
    }
    if (sup && sub) {
        const float gap_min = faces.constant(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN, size, 0.2f);
        const float gap = (u - sup->depth) - (sub->ascent - v);
        if (gap < gap_min) {
            v += gap_min - gap;
            const float limit =
                faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT, size, 0.35f);
            const float d = limit - (u - sup->depth);
            if (d > 0) {
                u += d;
                v -= d;
            }
        }
    }
    // Cut-ins: the kerns of a character base's corners, read where the script
    // meets the base at either end of their overlap (the base's top or bottom,
    // the script's bottom or top) and the tighter of the two taken. As TeX
    // sets OpenType math, the script's own corner kerns are not added.
    const GlyphRef base = n.char_atom ? N.last : GlyphRef{};
    if (sup)
        sup_x += std::min(kern(faces, base, Corner::TopRight, N.ascent),
                          kern(faces, base, Corner::TopRight, u - sup->depth));
    if (sub)
        sub_x += std::min(kern(faces, base, Corner::BottomRight, sub->ascent - v),
                          kern(faces, base, Corner::BottomRight, -N.depth));

    Layout out;
    out.first = N.first;
    out.last = N.last;
    out.italic = N.italic;
    out.ascent = N.ascent;
    out.depth = N.depth;
    float reach = -std::numeric_limits<float>::infinity();
    place(out.draws, std::move(n.layout), 0, 0);
    if (sup) {
        reach = fmax2(reach, sup_x + sup->width);
        out.ascent = fmax2(out.ascent, u + sup->ascent);
        place(out.draws, std::move(*sup), sup_x, -u);
    }
    if (sub) {
        reach = fmax2(reach, sub_x + sub->width);
        out.depth = fmax2(out.depth, v + sub->depth);
        place(out.draws, std::move(*sub), sub_x, v);
    }
    out.width = reach + faces.constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, size, 0.04f);
    Item it;
    it.layout = std::move(out);
    it.cls = n.cls;
    return it;
}

}  // namespace

Item char_item(const MathFaces& faces, uint32_t c, AtomClass cls, const MathState& st) {
    Item it;
    it.cls = cls;
    const bool digit = c >= '0' && c <= '9';
    it.layout = styled_glyph_box(faces, c, digit && st.bold_digits ? kBold : st.style, st.size, st.level());
    it.char_atom = true;
    it.italic_pending = true;
    return it;
}

Item group_item(Engine& e, Range r, const MathState& st) {
    std::vector<Item> items = parse_items(e, r, st);
    // A group of one plain character is that character (its scripts then
    // attach as to a character, and its italic correction stays).
    if (items.size() == 1 && items.front().char_atom && items.front().cls == AtomClass::Ord) return std::move(items.front());
    Item it;
    it.layout = assemble(std::move(items), st.size, st.level());
    return it;
}

Item attach_scripts(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                    const MathState& st) {
    const bool limits = n.cls == AtomClass::Op
                            ? (n.limits == Limits::Always || (n.limits == Limits::Automatic && st.display()))
                            : n.limits == Limits::Always;
    if (limits) return limits_box(faces, std::move(n), std::move(sup), std::move(sub), st.size);
    return side_scripts(faces, std::move(n), std::move(sup), std::move(sub), st);
}

ArgBox argument_box(Engine& e, size_t p, size_t end, const MathState& st) {
    const Stream& s = e.stream;
    end = std::min(end, s.size());
    const size_t q = skip_spaces(s, p, end);
    if (q < end && s[q] == '\\') {
        // A command without braces brings its own arguments along, as the
        // same command in braces would.
        DepthGuard guard(e.depth);
        const Command cmd = read_command(s, q, end);
        if (e.depth > kMaxNesting) return {text_box(e, stream_text(s, {q, cmd.next}), st.size), cmd.next};
        std::vector<Item> items;
        size_t next = cmd.next;
        if (!style_command(cmd.name) && cmd.name != "limits" && cmd.name != "nolimits") {
            Dispatched d = dispatch_command(e, cmd.name, cmd.next, end, st);
            next = std::max(next, d.next);
            if (d.item) items.push_back(std::move(*d.item));
        }
        return {assemble(std::move(items), st.size, st.level()), next};
    }
    const Argument arg = read_argument(s, q, end);
    return {parse_box(e, arg.range, st), arg.next};
}

std::vector<Item> parse_items(Engine& e, Range r, const MathState& st_in) {
    DepthGuard guard(e.depth);
    std::vector<Item> items;
    const Stream& s = e.stream;
    const size_t end = std::min(r.end, s.size());
    if (e.depth > kMaxNesting) {
        if (r.start >= end) return items;
        Item it;
        it.layout = text_box(e, stream_text(s, {r.start, end}), st_in.size);
        items.push_back(std::move(it));
        return items;
    }
    MathState st = st_in;
    // Each atom keeps the size and level in force where it stands, for the
    // spacing before it (a style command changes them mid-list).
    bool negate_next = false;  // after a \not without a negated form of its own
    auto push = [&](Item&& it) {
        if (negate_next) {
            strike_through(e.faces, it, st);
            negate_next = false;
        }
        it.space_size = st.size;
        it.space_level = static_cast<uint8_t>(st.level());
        items.push_back(std::move(it));
    };
    // Scripts, primes included, attached to the last atom (an empty one when there is none).
    auto read_scripts = [&](Item& nucleus, size_t p) {
        std::optional<Layout> sup, sub;
        std::vector<Layout> primes;
        const MathState sup_st = st.in(e.faces, script_of(st.mstyle));
        const MathState sub_st = st.in(e.faces, subscript_of(st.mstyle));
        for (p = skip_spaces(s, p, end); p < end; p = skip_spaces(s, p, end)) {
            if (s[p] == '\'' && !sup && primes.empty()) {
                size_t n = 0;
                while (p < end && s[p] == '\'') ++n, ++p;
                for (; n > 0; n -= std::min<size_t>(n, 4)) {
                    const uint32_t prime = n >= 4 ? 0x2057 : 0x2032 + static_cast<uint32_t>(n - 1);
                    primes.push_back(char_item(e.faces, prime, AtomClass::Ord, sup_st).layout);
                }
            } else if (s[p] == '^' && !sup) {
                ArgBox a = argument_box(e, p + 1, end, sup_st);
                sup = std::move(a.box);
                p = a.next;
            } else if (s[p] == '_' && !sub) {
                ArgBox a = argument_box(e, p + 1, end, sub_st);
                sub = std::move(a.box);
                p = a.next;
            } else {
                break;
            }
        }
        // Primes are a superscript of their own, merged with a superscript that follows.
        if (!primes.empty()) {
            if (sup) primes.push_back(std::move(*sup));
            sup = join_boxes(std::move(primes));
        }
        push(attach_scripts(e.faces, std::move(nucleus), std::move(sup), std::move(sub), st));
        return p;
    };
    size_t pos = r.start;
    while (pos < end) {
        const uint32_t c = s[pos];
        if (c == ' ') {
            ++pos;
            continue;
        }
        if (c == '^' || c == '_' || c == '\'') {
            Item nucleus;
            if (!items.empty()) {
                nucleus = std::move(items.back());
                items.pop_back();
            }
            pos = read_scripts(nucleus, pos);
            continue;
        }
        if (c == '\\') {
            const Command cmd = read_command(s, pos, end);
            pos = cmd.next;
            const std::string& name = cmd.name;
            if (name == "not") {
                // A negated relation: its own character where there is one,
                // else whatever follows struck through.
                const size_t q = skip_spaces(s, pos, end);
                std::string next;
                size_t after = q;
                if (q < end && s[q] == '\\') {
                    const Command nc = read_command(s, q, end);
                    next = nc.name;
                    after = nc.next;
                } else if (q < end && s[q] < 0x80) {
                    next = std::string(1, static_cast<char>(s[q]));
                    after = q + 1;
                }
                if (const uint32_t cp = negated_relation(next)) {
                    push(char_item(e.faces, cp, AtomClass::Rel, st));
                    pos = after;
                } else {
                    negate_next = true;
                }
            } else if (name == "limits" || name == "nolimits") {
                if (!items.empty()) items.back().limits = name == "limits" ? Limits::Always : Limits::Never;
            } else if (const auto style = style_command(name)) {
                // Holds for the rest of this list.
                st = st.in(e.faces, *style);
            } else {
                Dispatched d = dispatch_command(e, name, pos, end, st);
                pos = std::max(pos, d.next);
                if (d.item) push(std::move(*d.item));
            }
            continue;
        }
        if (c == '{') {
            const size_t close = matching_brace(s, pos, end);
            push(group_item(e, {pos + 1, close}, st));
            pos = close < end ? close + 1 : end;
            continue;
        }
        // ":" is the ratio sign, a relation.
        const uint32_t ch = c == '*' ? 0x2217 : c == '-' ? 0x2212 : c == ':' ? 0x2236 : c;
        push(char_item(e.faces, ch, char_class(c), st));
        ++pos;
    }
    if (negate_next) {
        // A \not with nothing after it is a slash of its own.
        negate_next = false;
        Item slash;
        slash.cls = AtomClass::Rel;
        push(std::move(slash));
        strike_through(e.faces, items.back(), st);
    }
    return items;
}

Layout parse_box(Engine& e, Range r, const MathState& st) {
    return assemble(parse_items(e, r, st), st.size, st.level());
}

}  // namespace qb::math
