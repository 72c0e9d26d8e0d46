#include "math/boxes.hpp"

#include <cmath>
#include <cstdlib>

namespace qb::math {

void shift_draw(Draw& d, float dx, float dy) {
    d.x += dx;
    d.y += dy;
}

GlyphRun take_run(Draw& d) { return d.shape ? std::move(d.shape->run) : GlyphRun{}; }

Path placed_path(Draw& d) {
    if (!d.shape) return {};
    Path p = std::move(d.shape->path);
    if (d.x != 0 || d.y != 0)
        for (Point& pt : p.points) {
            pt.x += d.x;
            pt.y += d.y;
        }
    return p;
}

void place(std::vector<Draw>& dst, Layout&& box, float dx, float dy) {
    if (dx != 0 || dy != 0)
        for (Draw& d : box.draws) shift_draw(d, dx, dy);
    if (dst.empty()) {
        dst = std::move(box.draws);
        return;
    }
    // An exact reserve only when the box outweighs what is there: growing to
    // the exact size for every small box would copy the whole list once per
    // atom, quadratic in the length of the formula, while a big box would
    // otherwise regrow the list a step at a time.
    if (box.draws.size() > dst.size()) dst.reserve(dst.size() + box.draws.size());
    for (Draw& d : box.draws) dst.push_back(std::move(d));
}

namespace {

// Rows: previous class; columns: current class.
constexpr int8_t kSpacing[8][8] = {
    {0, 1, -2, -3, 0, 0, 0, -1},      // Ord
    {1, 1, 0, -3, 0, 0, 0, -1},       // Op
    {-2, -2, 0, 0, -2, 0, 0, -2},     // Bin
    {-3, -3, 0, 0, -3, 0, 0, -3},     // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // Open
    {0, 1, -2, -3, 0, 0, 0, -1},      // Close
    {-1, -1, 0, -1, -1, -1, -1, -1},  // Punct
    {-1, 1, -2, -3, -1, 0, -1, -1},   // Inner
};

bool bin_follows_nothing(AtomClass c) {
    return c == AtomClass::Op || c == AtomClass::Bin || c == AtomClass::Rel || c == AtomClass::Open ||
           c == AtomClass::Punct;
}
bool bin_precedes_nothing(AtomClass c) {
    return c == AtomClass::Rel || c == AtomClass::Close || c == AtomClass::Punct;
}

// Whether a character's italic correction widens it before `next` (null at
// the end of the list). A math face's correction keeps the glyph clear of
// the next atom only (not an empty one): a space or the end of the list
// already leave room. A text face's always counts, except before another
// character of the same face, which it meets as in a word.
bool italic_applies(const Item& it, const Item* next) {
    const void* face = it.layout.last.text_face;
    if (!face)
        return next && !next->spacing && !next->leading_space &&
               (next->layout.width != 0 || !next->layout.draws.empty());
    return !(next && next->char_atom && next->italic_pending && next->layout.first.text_face == face);
}

}  // namespace

int spacing_entry(AtomClass prev, AtomClass cur) {
    return kSpacing[static_cast<int>(prev)][static_cast<int>(cur)];
}

Layout assemble(std::vector<Item>&& items, float size, int level) {
    // A binary operator with no operand on one side is an ordinary atom.
    const Item* prev = nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        if (it.spacing) continue;
        if (it.cls == AtomClass::Bin) {
            const Item* next = nullptr;
            for (size_t j = i + 1; j < items.size() && !next; ++j)
                if (!items[j].spacing) next = &items[j];
            if (!prev || bin_follows_nothing(prev->cls) || !next || bin_precedes_nothing(next->cls))
                it.cls = AtomClass::Ord;
        }
        prev = &it;
    }

    Layout out;
    if (items.empty()) return out;
    float x = 0;
    bool has_prev = false;
    AtomClass prev_cls = AtomClass::Ord;
    out.ascent = items.front().layout.ascent;
    out.depth = items.front().layout.depth;
    out.first = items.front().layout.first;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        const Item* const next = i + 1 < items.size() ? &items[i + 1] : nullptr;
        if (!it.spacing && has_prev) {
            const int t = spacing_entry(prev_cls, it.cls);
            const float mu_size = it.space_size > 0 ? it.space_size : size;
            const int lv = it.space_size > 0 ? it.space_level : level;
            if (!(t < 0 && lv > 0) && t != 0) x += mu_size * static_cast<float>(std::abs(t) + 2) / 18.0f;
        }
        out.ascent = fmax2(out.ascent, it.layout.ascent);
        out.depth = fmax2(out.depth, it.layout.depth);
        out.last = it.layout.last;
        out.italic = it.layout.italic;
        const bool italic = it.italic_pending && italic_applies(it, next);
        const float w = it.layout.width + (italic ? it.layout.italic : 0.0f);
        place(out.draws, std::move(it.layout), x, 0);
        x += w;
        // An explicit space is added to the spacing between the atoms on
        // either side of it, never in place of it: the atoms keep their
        // classes across it.
        if (!it.spacing) {
            has_prev = true;
            prev_cls = it.cls;
        }
    }
    out.width = x;
    return out;
}

Layout join_boxes(std::vector<Layout>&& boxes) {
    Layout out;
    if (boxes.empty()) return out;
    if (boxes.size() == 1) return std::move(boxes.front());
    float x = 0;
    out.ascent = boxes.front().ascent;
    out.depth = boxes.front().depth;
    out.first = boxes.front().first;
    for (Layout& b : boxes) {
        out.ascent = fmax2(out.ascent, b.ascent);
        out.depth = fmax2(out.depth, b.depth);
        out.last = b.last;
        out.italic = b.italic;
        const float w = b.width;
        place(out.draws, std::move(b), x, 0);
        x += w;
    }
    out.width = x;
    return out;
}

Draw glyph_draw(GlyphRun run, float x, float y) {
    Draw d;
    d.kind = Draw::Kind::Glyphs;
    d.shape = std::make_shared<DrawShape>();
    d.shape->run = std::move(run);
    d.x = x;
    d.y = y;
    return d;
}

Draw fill_draw(Path path) {
    Draw d;
    d.kind = Draw::Kind::Fill;
    d.shape = std::make_shared<DrawShape>();
    d.shape->path = std::move(path);
    return d;
}

Draw stroke_draw(Path path, float width) {
    Draw d;
    d.kind = Draw::Kind::Stroke;
    d.shape = std::make_shared<DrawShape>();
    d.shape->path = std::move(path);
    d.width = width;
    return d;
}

Path rect_path(double x0, double y0, double x1, double y1) {
    Path p;
    p.move_to(x0, y0);
    p.line_to(x1, y0);
    p.line_to(x1, y1);
    p.line_to(x0, y1);
    p.close();
    return p;
}

}  // namespace qb::math
