/*
 * Turns glyph outlines into scene paths. glyph_path has HarfBuzz draw a glyph through the Sink
 * callbacks, which scale font units to points and flip y downward. GlyphPathCache memoises each
 * outline with its bounding box, keyed by font buffer, face index, glyph and size.
 * append_run_outline copies each cached glyph of a run into one output path at its position,
 * through append_glyph_outline.
 */
#include "text/outline.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "text/face.hpp"

namespace qb::text {

namespace {

// Context handed to the draw callbacks as their user data. It lives on glyph_path's stack, so it
// is valid only during that call.
struct Sink {
    Path* path;
    double scale;  // points per font unit; y is flipped on the way in
};

// Each callback multiplies HarfBuzz's font-unit coordinates by the scale and negates y. For
// example, a point at y = 700 with a scale of 0.01 lands at y = -7 points.
void move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* s = static_cast<Sink*>(data);
    s->path->move_to(x * s->scale, -y * s->scale);
}
void line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* s = static_cast<Sink*>(data);
    s->path->line_to(x * s->scale, -y * s->scale);
}
void quadratic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    auto* s = static_cast<Sink*>(data);
    s->path->quad_to(cx * s->scale, -cy * s->scale, x * s->scale, -y * s->scale);
}
void cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y,
              float x, float y, void*) {
    auto* s = static_cast<Sink*>(data);
    s->path->curve_to(c1x * s->scale, -c1y * s->scale, c2x * s->scale, -c2y * s->scale, x * s->scale,
                      -y * s->scale);
}
void close_path(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
    static_cast<Sink*>(data)->path->close();
}

hb_draw_funcs_t* draw_funcs() {
    // Built once on first use and made immutable, so every glyph_path call shares this one
    // callback table.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, move_to, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, line_to, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, quadratic_to, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, cubic_to, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, close_path, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

}  // namespace

Path glyph_path(const FontData& font, uint16_t glyph_id, float size) {
    Path path;
    auto pf = parse_font(font);
    // A glyph id at or past the face's glyph count gives the empty path instead of reaching
    // HarfBuzz.
    if (!pf->valid || glyph_id >= hb_face_get_glyph_count(pf->face.get())) return path;
    // Example: 12 points on a 1000-unit em gives a scale of 0.012 points per unit.
    Sink sink{&path, static_cast<double>(size) / pf->upem};
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(pf->font.get(), glyph_id, draw_funcs(), &sink);
#else
    hb_font_get_glyph_shape(pf->font.get(), glyph_id, draw_funcs(), &sink);
#endif
    return path;
}

size_t GlyphPathCache::KeyHash::operator()(const Key& k) const {
    size_t h = std::hash<const void*>()(k.buffer);
    // Mixes the face index into the buffer pointer's hash, then the glyph id and size bits packed
    // into one word.
    h ^= (size_t{k.index} * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
    h ^= (size_t{k.glyph} << 32 | k.size_bits) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    return h;
}

GlyphPathCache::Key GlyphPathCache::key_of(const FontData& font, uint16_t glyph_id, float size) {
    // The size is keyed by its bit pattern, so 0.0 and -0.0 are distinct keys.
    return Key{font.data.get(), font.index, glyph_id, std::bit_cast<uint32_t>(size)};
}

const GlyphOutline& GlyphPathCache::outline(const FontData& font, uint16_t glyph_id, float size) {
    const Key key = key_of(font, glyph_id, size);
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    // A miss draws the glyph once. The box starts at the first point and widens over every point,
    // control points included.
    GlyphOutline g{glyph_path(font, glyph_id, size)};
    if (!g.path.points.empty()) {
        g.x0 = g.x1 = g.path.points[0].x;
        g.y0 = g.y1 = g.path.points[0].y;
        for (const Point& p : g.path.points) {
            g.x0 = std::min(g.x0, p.x);
            g.y0 = std::min(g.y0, p.y);
            g.x1 = std::max(g.x1, p.x);
            g.y1 = std::max(g.y1, p.y);
        }
    }
    // The returned reference stays valid as the map grows, because unordered_map does not move its
    // elements on rehash.
    return map_.emplace(key, std::move(g)).first->second;
}

const GlyphOutline* GlyphPathCache::find(const FontData& font, uint16_t glyph_id, float size) const {
    const auto it = map_.find(key_of(font, glyph_id, size));
    return it == map_.end() ? nullptr : &it->second;
}

void append_glyph_outline(const Path& glyph, double gx, double gy, Path& out) {
    // No exact reserve per glyph: growing to the exact size each time
    // reallocated the whole outline once per glyph, quadratic in the
    // length of the text (a 20000-character label took seconds).
    out.verbs.insert(out.verbs.end(), glyph.verbs.begin(), glyph.verbs.end());
    for (const Point& pt : glyph.points) out.points.push_back({pt.x + gx, pt.y + gy});
}

void append_run_outline(const GlyphRun& run, double ox, double oy, GlyphPathCache& cache, Path& out) {
    // A zero size is skipped along with a non-finite one, so no outline is drawn or cached for it.
    if (!std::isfinite(run.size) || run.size == 0) return;
    for (const PositionedGlyph& g : run.glyphs) {
        const double gx = ox + double{g.x}, gy = oy + double{g.y};
        if (!std::isfinite(gx) || !std::isfinite(gy)) continue;
        // Through get(), each distinct glyph is drawn once per cache, however often it repeats in
        // the run.
        append_glyph_outline(cache.get(run.font, g.glyph_id, run.size), gx, gy, out);
    }
}

}  // namespace qb::text
