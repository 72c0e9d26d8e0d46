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
    case '<': case '=': case '>': return AtomClass::Rel;
    default: return AtomClass::Ord;
    }
}

// Reads one script argument from `p` and builds it; returns the position after it.
// `st` is the script's own state.
size_t read_script(Engine& e, size_t p, size_t end, const MathState& st, std::optional<Layout>& out) {
    const Argument arg = read_argument(e.stream, p, end);
    out = parse_box(e, arg.range, st);
    return arg.next;
}

float kern(const MathFaces& faces, const GlyphRef& ref, Corner corner, float height) {
    return ref.kernable ? faces.math.math_kern(ref.glyph, corner, height, ref.size) : 0.0f;
}

Item limits_box(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                float size) {
    const Layout& N = n.layout;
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
        place(out.draws, std::move(*sup), (W - w) / 2, -u);
    }
    if (sub) {
        const float w = sub->width;
        place(out.draws, std::move(*sub), (W - w) / 2, v);
    }
    Item it;
    it.layout = std::move(out);
    it.cls = n.cls;
    return it;
}

Item side_scripts(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                  float size) {
    const Layout& N = n.layout;
    const float x0 = N.width;
    float u = 0, v = 0;
    if (sup) {
        const float shift = faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP, size, 0.45f);
        const float drop = faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX, size, 0.3f);
        const float bottom = faces.constant(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN, size, 0.125f);
        u = fmax2(fmax2(shift, N.ascent - drop), sup->depth + bottom);
    }
    if (sub) {
        const float shift = faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN, size, 0.15f);
        const float drop = faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN, size, 0.05f);
        v = fmax2(shift, N.depth + drop);
        if (!sup) {
            const float top = faces.constant(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX, size, 0.4f);
            v = fmax2(v, sub->ascent - top);
        }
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
    const float k_sup = sup ? kern(faces, N.last, Corner::TopRight, u) + kern(faces, sup->first, Corner::BottomLeft, u)
                            : 0.0f;
    const float k_sub = sub ? kern(faces, N.last, Corner::BottomRight, -v) +
                                  kern(faces, sub->first, Corner::TopLeft, -v)
                            : 0.0f;

    Layout out;
    out.first = N.first;
    out.last = N.last;
    out.italic = N.italic;
    out.ascent = N.ascent;
    out.depth = N.depth;
    float reach = -std::numeric_limits<float>::infinity();
    const float italic = N.italic;
    place(out.draws, std::move(n.layout), 0, 0);
    if (sup) {
        reach = fmax2(reach, italic + k_sup + sup->width);
        out.ascent = fmax2(out.ascent, u + sup->ascent);
        place(out.draws, std::move(*sup), x0 + italic + k_sup, -u);
    }
    if (sub) {
        reach = fmax2(reach, k_sub + sub->width);
        out.depth = fmax2(out.depth, v + sub->depth);
        place(out.draws, std::move(*sub), x0 + k_sub, v);
    }
    out.width = x0 + reach + faces.constant(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT, size, 0.04f);
    Item it;
    it.layout = std::move(out);
    it.cls = n.cls;
    return it;
}

}  // namespace

Item attach_scripts(const MathFaces& faces, Item&& n, std::optional<Layout>&& sup, std::optional<Layout>&& sub,
                    const MathState& st) {
    const float size = st.size;
    const bool display = st.display();
    const bool limits = n.cls == AtomClass::Op
                            ? (n.limits == Limits::Always || (n.limits == Limits::Automatic && display))
                            : n.limits == Limits::Always;
    if (limits) return limits_box(faces, std::move(n), std::move(sup), std::move(sub), size);
    return side_scripts(faces, std::move(n), std::move(sup), std::move(sub), size);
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
    auto push = [&](Item&& it) {
        it.space_size = st.size;
        it.space_level = static_cast<uint8_t>(st.level());
        items.push_back(std::move(it));
    };
    size_t pos = r.start;
    while (pos < end) {
        const uint32_t c = s[pos];
        if (c == ' ') {
            ++pos;
            continue;
        }
        if (c == '^' || c == '_') {
            Item nucleus;
            if (!items.empty()) {
                nucleus = std::move(items.back());
                items.pop_back();
            }
            std::optional<Layout> sup, sub;
            const MathState sup_st = st.in(e.faces, script_of(st.mstyle));
            const MathState sub_st = st.in(e.faces, subscript_of(st.mstyle));
            pos = read_script(e, pos + 1, end, c == '^' ? sup_st : sub_st, c == '^' ? sup : sub);
            const size_t q = skip_spaces(s, pos, end);
            const uint32_t other = c == '^' ? '_' : '^';
            if (q < end && s[q] == other)
                pos = read_script(e, q + 1, end, other == '^' ? sup_st : sub_st, other == '^' ? sup : sub);
            push(attach_scripts(e.faces, std::move(nucleus), std::move(sup), std::move(sub), st));
            continue;
        }
        if (c == '\\') {
            const Command cmd = read_command(s, pos, end);
            pos = cmd.next;
            const std::string& name = cmd.name;
            if (name == "limits" || name == "nolimits") {
                if (!items.empty()) items.back().limits = name == "limits" ? Limits::Always : Limits::Never;
            } else if (const auto style = style_command(name)) {
                // Holds for the rest of this list; a cramped list stays cramped.
                st = st.in(e.faces, is_cramped(st.mstyle) ? cramped(*style) : *style);
            } else {
                Dispatched d = dispatch_command(e, name, pos, end, st);
                pos = std::max(pos, d.next);
                if (d.item) push(std::move(*d.item));
            }
            continue;
        }
        if (c == '{') {
            const size_t close = matching_brace(s, pos, end);
            Item it;
            it.layout = parse_box(e, {pos + 1, close}, st);
            push(std::move(it));
            pos = close < end ? close + 1 : end;
            continue;
        }
        Item it;
        it.cls = char_class(c);
        const uint32_t ch = c == '*' ? 0x2217 : c == '-' ? 0x2212 : c;
        it.layout = styled_glyph_box(e.faces, ch, st.style, st.size);
        push(std::move(it));
        ++pos;
    }
    return items;
}

Layout parse_box(Engine& e, Range r, const MathState& st) {
    return assemble(parse_items(e, r, st), st.size, st.level());
}

}  // namespace qb::math
