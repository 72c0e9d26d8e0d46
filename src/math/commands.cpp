#include "math/commands.hpp"

#include <cmath>
#include <string_view>

#include "math/environments.hpp"

namespace qb::math {

namespace {

// An explicit space of `width` points, added to the automatic spacing around it.
Item space_item(float width) {
    Item it;
    it.layout.width = width;
    it.spacing = true;
    return it;
}

// `box` with `left` and `right` points of room on either side.
Layout padded(Layout&& box, float left, float right) {
    Layout out;
    out.width = left + box.width + right;
    out.ascent = box.ascent;
    out.depth = box.depth;
    place(out.draws, std::move(box), left, 0);
    return out;
}

bool ascii_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Unit {
    const char* name;
    double pt;  // points per unit; 0: relative to the size (em, ex, mu)
};
// Absolute units as TeX defines them, in TeX points.
constexpr Unit kUnits[] = {
    {"pt", 1.0},           {"bp", 72.27 / 72},          {"px", 72.27 / 72},    {"in", 72.27},
    {"cm", 72.27 / 2.54},  {"mm", 72.27 / 25.4},        {"pc", 12.0},          {"dd", 1238.0 / 1157},
    {"cc", 12 * 1238.0 / 1157}, {"sp", 1.0 / 65536}, {"em", 0},  {"ex", 0},  {"mu", 0},
};

constexpr double kMaxLength = 16384;  // TeX's largest dimension, in points

double unit_points(std::string_view unit, float size, float x_height) {
    if (unit == "em") return size;
    if (unit == "ex") return x_height;
    if (unit == "mu") return size / 18.0;
    for (const Unit& u : kUnits)
        if (unit == u.name && u.pt > 0) return u.pt;
    return -1;
}

bool starts_with(const Stream& s, size_t p, size_t end, std::string_view word) {
    if (end - p < word.size() || p > end) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (s[p + i] != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// Past a signed number and a two-letter unit written without braces.
size_t skip_length(const Stream& s, size_t p, size_t end) {
    while (p < end && (s[p] == '+' || s[p] == '-' || s[p] == ' ')) ++p;
    while (p < end && ((s[p] >= '0' && s[p] <= '9') || s[p] == '.' || s[p] == ',')) ++p;
    p = skip_spaces(s, p, end);
    for (int k = 0; k < 2 && p < end && ascii_letter(s[p]); ++k) ++p;
    return p;
}

struct LengthArgument {
    Range range;
    size_t next;
};
// The length after a spacing command: a braced argument, or as TeX writes it
// without braces, a signed number and a two-letter unit ("\mkern -3mu").
LengthArgument length_argument(const Stream& s, size_t pos, size_t end) {
    end = std::min(end, s.size());
    size_t p = skip_spaces(s, pos, end);
    if (p < end && s[p] == '*') p = skip_spaces(s, p + 1, end);  // \hspace*
    if (p < end && s[p] == '{') {
        const Argument a = read_argument(s, p, end);
        return {a.range, a.next};
    }
    const size_t start = p;
    p = skip_length(s, p, end);
    const size_t stop = p;
    // A glue's stretch and shrink ("plus 1fil minus 2pt") are read and dropped.
    for (const std::string_view word : {"plus", "minus"}) {
        const size_t q = skip_spaces(s, p, end);
        if (!starts_with(s, q, end, word)) continue;
        p = skip_length(s, q + word.size(), end);
        while (p < end && s[p] == 'l') ++p;  // fil, fill, filll
    }
    return {{start, stop}, p};
}

// \overset{top}{base}, \underset{bottom}{base}, \stackrel{top}{base}: the
// base with the other argument set as a limit above or below it, in the
// class of the base when that is one relation or binary operator
// (\stackrel: always a relation), else ordinary.
Item stack_item(Engine& e, uint8_t variant, Range script_r, Range base_r, const MathState& st) {
    const MathFaces& f = e.faces;
    std::vector<Item> base_items = parse_items(e, base_r, st);
    AtomClass cls = AtomClass::Ord;
    if (variant == kRelOver)
        cls = AtomClass::Rel;
    else if (base_items.size() == 1 &&
             (base_items[0].cls == AtomClass::Rel || base_items[0].cls == AtomClass::Bin))
        cls = base_items[0].cls;
    Item nucleus = item_of(assemble(std::move(base_items), st.size, st.level()), AtomClass::Op);
    nucleus.limits = Limits::Always;
    const bool under = variant == kUnder;
    std::optional<Layout> sup, sub;
    Layout script = parse_box(e, script_r, st.in(f, under ? subscript_of(st.mstyle) : script_of(st.mstyle)));
    (under ? sub : sup) = std::move(script);
    Item out = attach_scripts(f, std::move(nucleus), std::move(sup), std::move(sub), st);
    out.cls = cls;
    out.limits = Limits::Automatic;
    return out;
}

}  // namespace

float read_length(const Stream& s, Range r, float size, float x_height, std::string_view fallback_unit) {
    const size_t end = std::min(r.end, s.size());
    size_t p = skip_spaces(s, r.start, end);
    bool negative = false;
    while (p < end && (s[p] == '+' || s[p] == '-' || s[p] == ' ')) {
        if (s[p] == '-') negative = !negative;
        ++p;
    }
    // Digits past the largest length only push the value further out: the
    // number is capped as it is read, so no digit string overflows.
    double value = 0, scale = 0;
    for (; p < end; ++p) {
        const uint32_t c = s[p];
        if (c == '.' || c == ',') {
            if (scale != 0) break;
            scale = 1;
        } else if (c >= '0' && c <= '9') {
            if (scale == 0)
                value = std::min(value * 10 + (c - '0'), 1e9);
            else if (scale > 1e-12)
                value += (c - '0') * (scale *= 0.1);
        } else {
            break;
        }
    }
    p = skip_spaces(s, p, end);
    std::string unit;
    for (int k = 0; k < 2 && p < end && ascii_letter(s[p]); ++k, ++p) unit += static_cast<char>(s[p]);
    double per = unit_points(unit, size, x_height);
    if (per < 0) per = unit_points(fallback_unit, size, x_height);
    double pts = std::min(value, kMaxLength) * per;
    if (pts != pts) pts = 0;  // a size that is not a number
    pts = std::min(pts, kMaxLength);
    return static_cast<float>(negative ? -pts : pts);
}

Dispatched placement_command(Engine& e, const CommandInfo& info, size_t pos, size_t end, const MathState& st) {
    const MathFaces& f = e.faces;
    const float size = st.size;
    const float mu = size / 18;
    switch (info.kind) {
    case CommandKind::PaddedRel: {
        // A long arrow with a thick space on each side besides a relation's own.
        Layout arrow = styled_glyph_box(f, info.cp, st.style, size);
        Item it = item_of(padded(std::move(arrow), 5 * mu, 5 * mu), AtomClass::Rel);
        it.leading_space = true;
        return {std::move(it), pos};
    }
    case CommandKind::Bmod: {
        // "mod" as a binary operator with 5 mu on each side in every style.
        Item it = item_of(padded(upright_run(f, "mod", size, st.level()), 5 * mu, 5 * mu), AtomClass::Ord);
        it.leading_space = true;
        return {std::move(it), pos};
    }
    case CommandKind::Pmod: {
        // "(mod n)" after a space of 8 mu. amsmath takes 18 mu in display math
        // only, which a label never is: \displaystyle does not make it so.
        const Argument a = read_argument(e.stream, pos, end);
        std::vector<Item> items;
        items.push_back(space_item(8 * mu));
        items.push_back(item_of(styled_glyph_box(f, '(', kRoman, size), AtomClass::Open));
        items.push_back(item_of(upright_run(f, "mod", size, st.level()), AtomClass::Ord));
        items.push_back(space_item(6 * mu));
        items.push_back(item_of(parse_box(e, a.range, st), AtomClass::Ord));
        items.push_back(item_of(styled_glyph_box(f, ')', kRoman, size), AtomClass::Close));
        Item it = item_of(assemble(std::move(items), size, st.level()), AtomClass::Ord);
        it.leading_space = true;
        return {std::move(it), a.next};
    }
    case CommandKind::Phantom: {
        const Argument a = read_argument(e.stream, pos, end);
        const Layout body = parse_box(e, a.range, st);
        Layout out;
        if (info.variant != kHeightOnly) out.width = body.width;
        if (info.variant != kWidthOnly) {
            out.ascent = body.ascent;
            out.depth = body.depth;
        }
        return {item_of(std::move(out), AtomClass::Ord), a.next};
    }
    case CommandKind::Length: {
        const LengthArgument a = length_argument(e.stream, pos, end);
        const float x_height = f.constant(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, size, 0.45f);
        const float w = read_length(e.stream, a.range, size, x_height, info.variant == kMuOnly ? "mu" : "pt");
        return {space_item(w), a.next};
    }
    case CommandKind::Stack: {
        const Argument script = read_argument(e.stream, pos, end);
        const Argument base = read_argument(e.stream, script.next, end);
        return {stack_item(e, info.variant, script.range, base.range, st), base.next};
    }
    case CommandKind::Substack: {
        const Argument a = read_argument(e.stream, pos, end);
        return {item_of(substack_box(e, a.range, st), AtomClass::Ord), a.next};
    }
    default: return {std::nullopt, pos};
    }
}

}  // namespace qb::math
