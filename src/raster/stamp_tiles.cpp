// Building stamp tiles with cairo, and drawing a marker node from them into
// the current tile (or group layer) of a render.
#include "raster/stamp_tiles.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "raster/render_markers.hpp"
#include "raster/render_path.hpp"
#include "util/parallel.hpp"
#include "util/simd.hpp"

namespace qb::raster {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct RectListDeleter {
    void operator()(cairo_rectangle_list_t* l) const { cairo_rectangle_list_destroy(l); }
};

// The largest factor by which the linear part of t stretches a length.
double max_scale(const Transform& t) {
    const double s = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
    const double det = t.a * t.d - t.b * t.c;
    const double disc = std::max(0.0, s * s - 4 * det * det);
    return std::sqrt((s + std::sqrt(disc)) / 2);
}

// Renders one tile: `draw` receives a target over the tile's pixels.
template <class Draw>
bool render_tile(Tile& tile, int width, int height, Draw draw) {
    // Rows padded to whole vectors; the padding stays transparent.
    const int stride = tile_stride(width);
    tile.pixels.assign(size_t(stride) * height, 0);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(tile.pixels.data()), CAIRO_FORMAT_ARGB32, width, height, stride * 4));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    {
        std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
        RenderTarget target;
        target.attach(cr.get(), surface.get(), reinterpret_cast<uint8_t*>(tile.pixels.data()), stride * 4, width,
                      height);
        draw(target);
        cairo_surface_mark_dirty(surface.get());
    }
    cairo_surface_flush(surface.get());
    index_tile_rows(tile, width, height, stride);
    return true;
}

// A coverage mask of the clips in force on `cr`, in device pixels of the
// current target, or nothing when no mask is needed (`box` then holds the
// integer clip rectangle). False when the clip leaves nothing visible.
struct ClipState {
    std::unique_ptr<cairo_pattern_t, PatternDeleter> group;  // owns the mask pixels
    CoverageMask mask;
    bool has_mask = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // device box that can show anything
};

enum class ClipRead { Ok, Empty, Unusable };

ClipRead read_clip(cairo_t* cr, int offset_x, int offset_y, ClipState& out) {
    // Clip rectangles come in user space; the renderer keeps it the device space.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xx != 1 || m.yx != 0 || m.xy != 0 || m.yy != 1 || m.x0 != 0 || m.y0 != 0) return ClipRead::Unusable;
    std::unique_ptr<cairo_rectangle_list_t, RectListDeleter> rects(cairo_copy_clip_rectangle_list(cr));
    if (rects->status == CAIRO_STATUS_SUCCESS && rects->num_rectangles <= 1) {
        if (rects->num_rectangles == 0) return ClipRead::Empty;
        const cairo_rectangle_t& r = rects->rectangles[0];
        // Pixel-aligned: a box clip needs no mask.
        out.x0 = int(std::floor(r.x));
        out.y0 = int(std::floor(r.y));
        out.x1 = int(std::ceil(r.x + r.width));
        out.y1 = int(std::ceil(r.y + r.height));
        if (out.x0 == r.x && out.y0 == r.y && out.x1 == r.x + r.width && out.y1 == r.y + r.height)
            return out.x0 < out.x1 && out.y0 < out.y1 ? ClipRead::Ok : ClipRead::Empty;
    }
    // Anything else (anti-aliased edges, several boxes): paint full coverage
    // through the clip into an alpha layer and read its bytes.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    out.group.reset(cairo_pop_group(cr));
    cairo_surface_t* s = nullptr;
    if (cairo_pattern_get_surface(out.group.get(), &s) != CAIRO_STATUS_SUCCESS || !s ||
        cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || cairo_image_surface_get_format(s) != CAIRO_FORMAT_A8)
        return ClipRead::Unusable;
    cairo_surface_flush(s);
    double dx = 0, dy = 0;
    cairo_surface_get_device_offset(s, &dx, &dy);
    if (dx != std::floor(dx) || dy != std::floor(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9)
        return ClipRead::Unusable;
    // Mask pixel (i, j) covers device pixel (i - dx, j - dy); shift it into
    // the coordinates of the target's pixels.
    out.mask.data = cairo_image_surface_get_data(s);
    out.mask.stride = cairo_image_surface_get_stride(s);
    out.mask.width = cairo_image_surface_get_width(s);
    out.mask.height = cairo_image_surface_get_height(s);
    out.mask.x0 = int(-dx) + offset_x;
    out.mask.y0 = int(-dy) + offset_y;
    if (!out.mask.data || out.mask.width <= 0 || out.mask.height <= 0) return ClipRead::Empty;
    out.has_mask = true;
    out.x0 = int(-dx);
    out.y0 = int(-dy);
    out.x1 = out.x0 + out.mask.width;
    out.y1 = out.y0 + out.mask.height;
    return ClipRead::Ok;
}

}  // namespace

std::shared_ptr<const StampTiles> build_stamp_tiles(const Path& stamp, std::optional<Color> fill,
                                                    const std::optional<Stroke>& stroke, bool even_odd,
                                                    bool tinted, const Transform& t) {
    const Transform linear{t.a, t.b, t.c, t.d, 0, 0};
    DevicePath path;
    if (!build_device_path(stamp, linear, path)) return nullptr;
    // A stroke reaches half its device width beyond the outline (caps and
    // joins of markers are round); the tile keeps it whole.
    double margin = 1.5;
    std::optional<RasterStroke> rs;
    if (stroke) {
        rs = to_raster_stroke(*stroke);
        const double half = 0.5 * std::fabs(stroke->width) * max_scale(linear);
        if (!std::isfinite(half)) return nullptr;
        margin += half;
    }
    const DeviceBox& b = path.bounds;
    const double gx = std::floor(b.x0 - margin), gy = std::floor(b.y0 - margin);
    const double w = std::ceil(b.x1 + margin) - gx, h = std::ceil(b.y1 + margin) - gy;
    if (!(w >= 1 && w <= kMaxTileSide && h >= 1 && h <= kMaxTileSide)) return nullptr;

    auto tiles = std::make_shared<StampTiles>();
    tiles->width = int(w);
    tiles->height = int(h);
    tiles->stride = tile_stride(tiles->width);
    tiles->ox = int(-gx);
    tiles->oy = int(-gy);
    const std::optional<Color> paint = tinted ? std::optional<Color>(Color{255, 255, 255, 255}) : fill;
    const bool separate_stroke = tinted && stroke;
    tiles->fill_tiles.resize(kStampVariants);
    if (separate_stroke) tiles->stroke_tiles.emplace(kStampVariants);
    // The 64 variants are independent small renders: made in parallel, each
    // into its own slot.
    std::atomic<bool> ok{true};
    parallel::for_each_index(kStampVariants, [&](size_t k) {
        const int sx = int(k % 8), sy = int(k / 8);
        const double dx = sx / 8.0 - gx, dy = sy / 8.0 - gy;
        if (!render_tile(tiles->fill_tiles[k], tiles->width, tiles->height, [&](RenderTarget& tg) {
                if (paint) fill_device_path(tg, path, dx, dy, *paint, even_odd);
                if (stroke && !separate_stroke) stroke_device_path(tg, path, dx, dy, *rs, stroke->color, linear);
            }))
            ok = false;
        if (separate_stroke &&
            !render_tile((*tiles->stroke_tiles)[k], tiles->width, tiles->height, [&](RenderTarget& tg) {
                stroke_device_path(tg, path, dx, dy, *rs, stroke->color, linear);
            }))
            ok = false;
    });
    if (!ok) return nullptr;
    return tiles;
}

namespace {

// The device point of marker i under t, in the single precision the tiles
// are placed in.
inline void device_point(const Transform& t, const Point& p, float& x, float& y) {
    x = static_cast<float>(t.e + t.a * p.x + t.c * p.y);
    y = static_cast<float>(t.f + t.b * p.x + t.d * p.y);
}

// Rows beyond this are not sorted into strips (the node is then walked whole).
constexpr int64_t kStripRowLimit = int64_t{1} << 24;
static_assert(kStripRows == 32, "strip_of divides by shifting");
// The strip of a device row (rounding down, also below row 0).
inline int64_t strip_of(int64_t row) { return row >> 5; }

// Markers per piece of the parallel placement pass: fixed, so that the
// result never depends on the workers.
constexpr size_t kStripPiece = 16384;
// Nodes of up to this many markers get their placements kept in the strips
// (24 bytes per entry); larger ones keep marker numbers only.
constexpr size_t kPlacedLimit = size_t{1} << 21;

// A marker's first row when it is not drawn (not finite).
constexpr int32_t kNoRow = INT32_MIN;

// The tile rows that hold anything, over all variants: a marker reaches
// only rows py + top .. py + bottom - 1 of the device. Both 0 when nothing
// is drawn anywhere.
void drawn_rows(const StampTiles& tiles, int& top, int& bottom) {
    top = tiles.height;
    bottom = 0;
    auto rows_of = [&](const std::vector<Tile>& list) {
        for (const Tile& tile : list) {
            if (tile.first_row >= tile.last_row) continue;
            top = std::min(top, tile.first_row);
            bottom = std::max(bottom, tile.last_row);
        }
    };
    rows_of(tiles.fill_tiles);
    if (tiles.stroke_tiles) rows_of(*tiles.stroke_tiles);
    if (top >= bottom) {
        top = 0;
        bottom = 0;
    }
}

// The device rows a set of markers reaches (with one row of slack each
// side); `far` when one lies beyond the rows strips are made for.
struct Span {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    bool far = false;
};

// First pass, in parallel over pieces of fixed size: the row of every
// drawable marker's tile into first_row (kNoRow for the others) and, when
// `placed_of` is given, its placement; returns the rows all of them reach.
Span place_markers(const StampTiles& tiles, const MarkersNode& node, const Transform& t, size_t n, int top,
                   int bottom, int32_t* first_row, PlacedMarker* placed_of) {
    const size_t pieces = (n + kStripPiece - 1) / kStripPiece;
    std::vector<Span> spans(pieces);
    parallel::for_each_index(pieces, [&](size_t p) {
        Span sp;
        const size_t end = std::min(n, (p + 1) * kStripPiece);
        for (size_t i = p * kStripPiece; i < end; ++i) {
            first_row[i] = kNoRow;
            float x, y;
            device_point(t, node.positions[i], x, y);
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            if (!(std::fabs(y) < float(kStripRowLimit)) || !(std::fabs(x) < 1e9f)) {
                sp.far = true;
                continue;
            }
            const TilePlacement at = place_tile(tiles, x, y);
            const int py = at.py;
            first_row[i] = py;
            if (placed_of) {
                PlacedMarker& pm = placed_of[i];
                pm.dy = t.d * node.positions[i].y;
                pm.px = at.px;
                pm.sx = uint8_t(at.index & 7);
                const Color c = node.colors ? (*node.colors)[i] : Color{};
                pm.r = c.r;
                pm.g = c.g;
                pm.b = c.b;
                pm.a = c.a;
            }
            sp.lo = std::min<int64_t>(sp.lo, int64_t{py} + top - 1);
            sp.hi = std::max<int64_t>(sp.hi, int64_t{py} + bottom);
        }
        spans[p] = sp;
    });
    Span all;
    for (const Span& sp : spans) {
        all.far |= sp.far;
        all.lo = std::min(all.lo, sp.lo);
        all.hi = std::max(all.hi, sp.hi);
    }
    return all;
}

// The markers in lanes of consecutive marker numbers, and the strips each
// reaches. One row of slack on each side: bands place markers from their
// own coordinates, whose single-precision rounding may differ by a row.
struct StripLanes {
    const int32_t* first_row;
    size_t n;
    int top, bottom;
    int64_t first;  // the first strip's number
    size_t count;   // strips
    size_t lanes, per_lane;

    // Strips [s0, s1] of marker i, counted from the first.
    inline void strips_of(size_t i, int64_t& s0, int64_t& s1) const {
        s0 = strip_of(int64_t{first_row[i]} + top - 1) - first;
        s1 = strip_of(int64_t{first_row[i]} + bottom) - first;
    }
};

// Second pass: per lane and strip, the number of markers the lane puts in
// the strip (lane p's counts at [p * count, (p + 1) * count)). Each lane
// counts into counters of its own, copied out once: lanes next to each
// other would share cache lines.
std::vector<uint32_t> count_per_lane(const StripLanes& sl) {
    std::vector<uint32_t> at(sl.lanes * sl.count, 0);
    parallel::for_each_index(sl.lanes, [&](size_t p) {
        std::vector<uint32_t> c(sl.count, 0);
        const size_t end = std::min(sl.n, (p + 1) * sl.per_lane);
        for (size_t i = p * sl.per_lane; i < end; ++i) {
            if (sl.first_row[i] == kNoRow) continue;
            int64_t s0, s1;
            sl.strips_of(i, s0, s1);
            for (int64_t k = s0; k <= s1; ++k) ++c[size_t(k)];
        }
        std::copy(c.begin(), c.end(), at.begin() + p * sl.count);
    });
    return at;
}

// Counts to write positions, strip by strip and lane by lane, in place;
// the strips' starts into `starts`. Returns the number of entries.
uint32_t lane_offsets(const StripLanes& sl, std::vector<uint32_t>& at, std::vector<uint32_t>& starts) {
    starts.assign(sl.count + 1, 0);
    uint32_t total = 0;
    for (size_t k = 0; k < sl.count; ++k) {
        starts[k] = total;
        for (size_t p = 0; p < sl.lanes; ++p) {
            const uint32_t c = at[p * sl.count + k];
            at[p * sl.count + k] = total;
            total += c;
        }
    }
    starts[sl.count] = total;
    return total;
}

// Third pass: every marker into its strips in drawing order, each lane
// writing its markers after those of the lanes before it in every strip,
// with its placement when `placed_of` is given.
void fill_strips(const StripLanes& sl, const std::vector<uint32_t>& at, const PlacedMarker* placed_of,
                 MarkerStrips& ms) {
    parallel::for_each_index(sl.lanes, [&](size_t p) {
        std::vector<uint32_t> next(at.begin() + p * sl.count, at.begin() + (p + 1) * sl.count);
        const size_t end = std::min(sl.n, (p + 1) * sl.per_lane);
        for (size_t i = p * sl.per_lane; i < end; ++i) {
            if (sl.first_row[i] == kNoRow) continue;
            int64_t s0, s1;
            sl.strips_of(i, s0, s1);
            for (int64_t k = s0; k <= s1; ++k) {
                const uint32_t j = next[size_t(k)]++;
                ms.items[j] = uint32_t(i);
                if (placed_of) ms.placed[j] = placed_of[i];
            }
        }
    });
}

// Sorts the markers of a node into strips of kStripRows device rows under
// t, so that a band draws only the markers that reach it. Left without
// strips (the node is then walked whole) when the markers lie too far out or
// memory runs short.
void index_strips(StampTiles& tiles, const MarkersNode& node, const Transform& t) {
    const size_t n = node.colors ? std::min(node.positions.size(), node.colors->size()) : node.positions.size();
    // A marker lands in at most 5 strips (tiles are at most 96 rows).
    if (n > UINT32_MAX / 8) return;
    std::unique_ptr<int32_t[]> first_row(new (std::nothrow) int32_t[n ? n : 1]);
    if (!first_row) return;
    // With no b term, a marker's column placement and the row term of its
    // device y are the same in every band: worked out once here.
    const bool keep_placed = t.b == 0 && n <= kPlacedLimit;
    int top, bottom;
    drawn_rows(tiles, top, bottom);
    std::unique_ptr<PlacedMarker[]> placed_of;
    if (keep_placed) {
        placed_of.reset(new (std::nothrow) PlacedMarker[n ? n : 1]);
        if (!placed_of) return;
    }
    const Span span = place_markers(tiles, node, t, n, top, bottom, first_row.get(), placed_of.get());
    if (span.far) return;
    MarkerStrips ms;
    ms.base = t;
    if (span.lo > span.hi) {
        tiles.strips = std::move(ms);
        return;
    }
    ms.first = strip_of(span.lo);
    const size_t count = size_t(strip_of(span.hi) - ms.first + 1);
    // Both remaining passes run over the same lanes in parallel: one per
    // piece of the first pass, unless that makes too many counters.
    const size_t pieces = (n + kStripPiece - 1) / kStripPiece;
    const size_t cells = pieces * count;  // one counter per piece and strip
    const size_t lanes = cells <= (size_t{1} << 22) ? pieces : 1;
    const size_t per_lane = (n + lanes - 1) / std::max<size_t>(lanes, 1);
    const StripLanes sl{first_row.get(), n, top, bottom, ms.first, count, lanes, per_lane};
    std::vector<uint32_t> at = count_per_lane(sl);
    const uint32_t total = lane_offsets(sl, at, ms.starts);
    ms.items.resize(total);
    if (keep_placed) {
        ms.placed.reset(new (std::nothrow) PlacedMarker[total ? total : 1]);
        if (!ms.placed) return;
    }
    fill_strips(sl, at, placed_of.get(), ms);
    tiles.strips = std::move(ms);
}

// How many markers ahead the loops start loading a marker's data.
constexpr size_t kPrefetchAhead = 12;

// Starts loading the data of a marker. A macro, not a function: a function
// whose only effect is a prefetch counts as pure, and its calls are dropped.
#if defined(__GNUC__) || defined(__clang__)
#define QB_PREFETCH(p) __builtin_prefetch((p), 0, 3)
#else
#define QB_PREFETCH(p) ((void)(p))
#endif

// The addresses of a marker's data, for QB_PREFETCH.
struct MarkerData {
    const void* position = nullptr;
    const void* color = nullptr;
};

// Markers of a node in drawing order.
struct MarkerList {
    const uint32_t* data = nullptr;
    size_t size = 0;
    const PlacedMarker* placed = nullptr;  // their placements, when kept
};

// The markers a band of device rows [row0, row1) under t needs, in drawing
// order, when the tiles carry strips made for a transform that differs from
// t only by a whole number of rows: one strip's list itself when the band
// lies in one strip (bands of 32 rows do), else the union gathered in
// `merged`. Nothing otherwise: the caller walks every marker.
std::optional<MarkerList> markers_for_rows(const StampTiles& tiles, const Transform& t, int64_t row0, int64_t row1,
                                           std::vector<uint32_t>& merged) {
    if (!tiles.strips) return std::nullopt;
    const MarkerStrips& ms = *tiles.strips;
    const Transform& b = ms.base;
    if (b.a != t.a || b.b != t.b || b.c != t.c || b.d != t.d || b.e != t.e) return std::nullopt;
    const double shift = b.f - t.f;  // rows of the band above the raster's
    if (!(std::fabs(shift) < double(kStripRowLimit)) || shift != std::floor(shift)) return std::nullopt;
    if (ms.count() == 0 || row0 >= row1) return MarkerList{};
    const int64_t r0 = row0 + int64_t(shift), r1 = row1 + int64_t(shift);
    const int64_t s0 = std::max<int64_t>(strip_of(r0), ms.first);
    const int64_t s1 = std::min<int64_t>(strip_of(r1 - 1), ms.first + int64_t(ms.count()) - 1);
    if (s0 > s1) return MarkerList{};
    auto list = [&](int64_t k) {
        const size_t j = size_t(k - ms.first);
        return MarkerList{ms.items.data() + ms.starts[j], size_t(ms.starts[j + 1] - ms.starts[j]),
                          ms.placed ? ms.placed.get() + ms.starts[j] : nullptr};
    };
    if (s0 == s1) return list(s0);
    merged.clear();
    for (int64_t k = s0; k <= s1; ++k) {
        MarkerList l = list(k);
        // Both lists are in drawing order; a marker reaching both strips is kept once.
        std::vector<uint32_t> next;
        next.reserve(merged.size() + l.size);
        std::set_union(merged.begin(), merged.end(), l.data, l.data + l.size, std::back_inserter(next));
        merged.swap(next);
    }
    return MarkerList{merged.data(), merged.size()};
}

// Whether any of `rows` tile rows has a covered pixel (bit of `cover`) whose
// bit in the window [sh, sh + 64) of the two words lo_word[r], hi_word[r] is
// not set. (x << 1) << (63 - sh) is x << (64 - sh), and 0 when sh is 0.
inline bool rows_open(const uint64_t* cover, const uint64_t* lo_word, const uint64_t* hi_word, int rows, int sh) {
    int r = 0;
#ifdef QB_SIMD_SSE2
    const __m128i right = _mm_cvtsi32_si128(sh), left = _mm_cvtsi32_si128(63 - sh);
    __m128i open2 = _mm_setzero_si128();
    for (; r + 2 <= rows; r += 2) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo_word + r));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi_word + r));
        const __m128i window = _mm_or_si128(_mm_srl_epi64(lo, right), _mm_sll_epi64(_mm_slli_epi64(hi, 1), left));
        open2 = _mm_or_si128(open2, _mm_andnot_si128(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cover + r))));
    }
    uint64_t open = uint64_t(_mm_cvtsi128_si64(open2)) | uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(open2, open2)));
#else
    uint64_t open = 0;
#endif
    for (; r < rows; ++r) open |= cover[r] & ~((lo_word[r] >> sh) | ((hi_word[r] << 1) << (63 - sh)));
    return open != 0;
}

// Sets the bits of `solid` (one word per row) in the window [sh, sh + 64).
inline void mark_rows(const uint64_t* solid, uint64_t* lo_word, uint64_t* hi_word, int rows, int sh) {
    for (int r = 0; r < rows; ++r) {
        lo_word[r] |= solid[r] << sh;
        hi_word[r] |= (solid[r] >> 1) >> (63 - sh);
    }
}

// Draws the markers k = 0 .. count - 1 in order (locate(k, at) places
// marker k in the box, or refuses it as out of reach; blit(k, at) draws it;
// opaque(k) tells whether its colour is opaque; data_of(k) gives addresses to
// start loading ahead), leaving out those whose every pixel is overwritten by
// a later marker's opaque pixel. A walk from the last marker back keeps one
// bit per pixel of the box, set once a marker that will be drawn stores an
// opaque pixel there; a marker with a non-zero tile pixel on an unset bit is
// drawn. Tile pixels of value zero blend to the destination unchanged and an
// opaque pixel (an opaque tile pixel, untinted or under an opaque tint)
// replaces it whatever it was, so the markers left out could change no pixel
// of the result. Columns and rows outside the box count as set: nothing is
// written there.
template <bool Ahead, class Locate, class Blit, class Opaque, class DataOf>
void draw_unoccluded(const PixmapView& box, const StampTiles& tiles, size_t count, Locate locate, Blit blit,
                     Opaque opaque, DataOf data_of) {
    // What the walk needs of each tile, in one small table.
    struct TileBits {
        int first, last;
        const uint64_t* cover;
        const uint64_t* opaque;
    };
    TileBits bits[kStampVariants];
    for (int v = 0; v < kStampVariants; ++v) {
        const Tile& tile = tiles.fill_tiles[size_t(v)];
        bits[v] = {tile.first_row, tile.last_row, tile.cover_bits.data(), tile.opaque_bits.data()};
    }
    constexpr int kPad = 128;  // bits of set margin on each side of a row
    const int w = box.width, h = box.height;
    // Column-major: word j of every row, then word j + 1, ..., so that the
    // rows of one marker are consecutive words and the tests below run over
    // plain arrays.
    const size_t words = (size_t(w) + 2 * kPad + 63) / 64 + 1;
    std::vector<uint64_t> done(words * size_t(h));
    std::vector<std::pair<uint32_t, TilePlacement>> kept;  // a few of the markers, as a rule
    for (size_t j = 0; j < words; ++j) {
        // Bits [kPad, kPad + w) are the box's columns.
        const int64_t lo = int64_t(j) * 64, hi = lo + 64;
        uint64_t v = ~uint64_t{0};
        for (int64_t b = std::max<int64_t>(lo, kPad); b < std::min<int64_t>(hi, kPad + int64_t{w}); ++b)
            v &= ~(uint64_t{1} << (b - lo));
        std::fill(done.begin() + j * size_t(h), done.begin() + (j + 1) * size_t(h), v);
    }
    const int64_t max_bit = int64_t(words - 1) * 64;  // a window of 64 bits at b needs words b / 64 and b / 64 + 1
    for (size_t k = count; k-- > 0;) {
        if (Ahead && k >= kPrefetchAhead) {
            const MarkerData d = data_of(k - kPrefetchAhead);
            QB_PREFETCH(d.position);
            QB_PREFETCH(d.color);
        }
        TilePlacement at;
        if (!locate(k, at)) continue;
        const TileBits& tile = bits[at.index];
        const int r0 = std::max(tile.first, -at.py), r1 = std::min<int64_t>(tile.last, int64_t{h} - at.py);
        if (r0 >= r1) continue;  // no covered row in the box
        const int64_t b = int64_t{at.px} + kPad;
        if (b < 0 || b >= max_bit) {
            kept.emplace_back(uint32_t(k), at);  // cannot be tracked: drawn, and hides nothing
            continue;
        }
        const int sh = int(b & 63);
        const int rows = r1 - r0;
        uint64_t* lo_word = done.data() + size_t(b >> 6) * size_t(h) + size_t(at.py + r0);  // word b / 64 of the rows
        uint64_t* hi_word = lo_word + h;                                                   // and the next word
        const uint64_t* cover = tile.cover + r0;
        // Tile row r sees bits [b, b + 64) of its row: the upper part of the
        // low word and the lower part of the high one ((x << 1) << (63 - sh)
        // is x << (64 - sh), and 0 when sh is 0).
        if (!rows_open(cover, lo_word, hi_word, rows, sh)) continue;
        kept.emplace_back(uint32_t(k), at);
        if (opaque(k)) mark_rows(tile.opaque + r0, lo_word, hi_word, rows, sh);
    }
    for (size_t k = kept.size(); k-- > 0;) blit(kept[k].first, kept[k].second);
}

// Per row of a written box, where the clip's coverage is anything at all,
// columns [any0, any1), and where it is full, the run [full0, full1) (the
// first run of full coverage; empty when there is none).
struct MaskRuns {
    int width = 0;
    std::vector<int> any0, any1, full0, full1;
};

MaskRuns mask_runs(const CoverageMask& mask, int width, int height) {
    MaskRuns r;
    r.width = width;
    r.any0.assign(size_t(height), 0);
    r.any1.assign(size_t(height), 0);
    r.full0.assign(size_t(height), 0);
    r.full1.assign(size_t(height), 0);
    const int c0 = std::max(0, mask.x0), c1 = std::min(width, mask.x0 + mask.width);
    for (int y = std::max(0, mask.y0); y < std::min(height, mask.y0 + mask.height); ++y) {
        const uint8_t* row = mask.data + size_t(y - mask.y0) * size_t(mask.stride) + size_t(c0 - mask.x0);
        int first = -1, last = -1, f0 = 0, f1 = 0;
        bool in_full = false, full_done = false;
        for (int x = c0; x < c1; ++x) {
            const uint8_t v = row[x - c0];
            if (v) {
                if (first < 0) first = x;
                last = x;
            }
            if (full_done) continue;
            if (v == 255 && !in_full) {
                in_full = true;
                f0 = x;
            } else if (v != 255 && in_full) {
                in_full = false;
                full_done = true;
                f1 = x;
            }
        }
        if (in_full) f1 = c1;
        if (first >= 0) {
            r.any0[size_t(y)] = first;
            r.any1[size_t(y)] = last + 1;
        }
        r.full0[size_t(y)] = f0;
        r.full1[size_t(y)] = f1;
    }
    return r;
}

// Whether the clip's coverage over the box pixels of the rectangle
// [x0, x1) x [y0, y1) is, row by row, all full or all zero.
bool uniform_coverage(const MaskRuns& r, int x0, int y0, int x1, int y1) {
    const int height = int(r.any0.size());
    x0 = std::max(x0, 0);
    x1 = std::min(x1, r.width);
    if (x0 >= x1) return true;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y) {
        const size_t j = size_t(y);
        const bool full = r.full0[j] <= x0 && x1 <= r.full1[j];
        const bool none = x1 <= r.any0[j] || x0 >= r.any1[j];
        if (!full && !none) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const StampTiles> build_cached_stamp_tiles(const MarkersNode& node, const Transform& t) {
    auto built = build_stamp_tiles(node.stamp, node.fill, node.stroke, node.even_odd, node.colors.has_value(), t);
    if (!built) return nullptr;
    auto tiles = std::const_pointer_cast<StampTiles>(built);  // still ours alone: freshly made
    index_strips(*tiles, node, t);
    return tiles;
}

bool draw_markers_tiled(RenderTarget& target, const MarkersNode& node, const Transform& t,
                        const StampTiles& tiles) {
    cairo_t* cr = target.cr;
    cairo_surface_t* surface = cairo_get_group_target(cr);
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return false;
    double sdx = 0, sdy = 0;
    cairo_surface_get_device_offset(surface, &sdx, &sdy);
    if (sdx != std::floor(sdx) || sdy != std::floor(sdy) || std::fabs(sdx) > 1e9 || std::fabs(sdy) > 1e9)
        return false;
    const int off_x = int(sdx), off_y = int(sdy);  // surface pixel = device pixel + offset

    ClipState clip;
    std::vector<uint8_t> mask_bytes;  // the clip mask's rows laid out one after another
    if (target.surface.data) {
        // The clips in force as the renderer's own scan conversion sees them,
        // the coverage every path drawn here is multiplied by, so that a
        // marker blitted from a tile and one filled as a path are clipped
        // alike (cairo's clip has anti-aliased edges of its own).
        if (target.clip_box.empty()) return true;
        clip.x0 = target.clip_box.x0;
        clip.y0 = target.clip_box.y0;
        clip.x1 = target.clip_box.x1;
        clip.y1 = target.clip_box.y1;
        if (target.clip_mask) {
            const ClipMask::Rows& rows = target.clip_mask->rows();
            mask_bytes.resize(size_t(target.width) * size_t(target.height));
            for (int y = 0; y < target.height; ++y)
                std::memcpy(mask_bytes.data() + size_t(y) * size_t(target.width), rows.row(y), size_t(target.width));
            clip.mask.data = mask_bytes.data();
            clip.mask.stride = target.width;
            clip.mask.width = target.width;
            clip.mask.height = target.height;
            clip.mask.x0 = off_x;
            clip.mask.y0 = off_y;
            clip.has_mask = true;
        }
    } else {
        switch (read_clip(cr, off_x, off_y, clip)) {
        case ClipRead::Ok: break;
        case ClipRead::Empty: return true;  // nothing can show
        case ClipRead::Unusable: return false;
        }
    }

    cairo_surface_flush(surface);
    PixmapView view;
    view.data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    view.width = cairo_image_surface_get_width(surface);
    view.height = cairo_image_surface_get_height(surface);
    view.stride = cairo_image_surface_get_stride(surface) / 4;
    if (!view.data) return false;
    // Only the clip box of the target is written.
    PixmapView clipped = view;
    {
        const int x0 = std::clamp(clip.x0 + off_x, 0, view.width), x1 = std::clamp(clip.x1 + off_x, 0, view.width);
        const int y0 = std::clamp(clip.y0 + off_y, 0, view.height), y1 = std::clamp(clip.y1 + off_y, 0, view.height);
        if (x0 >= x1 || y0 >= y1) return true;
        clipped.data = view.data + size_t(y0) * view.stride + x0;
        clipped.width = x1 - x0;
        clipped.height = y1 - y0;
        clipped.slack = view.width - x1;
        // Positions below are shifted by the same origin.
        clip.x0 = x0;
        clip.y0 = y0;
    }
    CoverageMask mask = clip.mask;
    mask.x0 -= clip.x0;
    mask.y0 -= clip.y0;
    const CoverageMask* m = clip.has_mask ? &mask : nullptr;
    const int base_x = off_x - clip.x0, base_y = off_y - clip.y0;

    const bool tinted = node.colors.has_value();
    const size_t n = tinted ? std::min(node.positions.size(), node.colors->size()) : node.positions.size();
    // A tile that holds fill and stroke together is blended as one: where the
    // clip's coverage is partial that differs from filling, then stroking,
    // each through the clip. Markers whose tile meets such pixels are drawn
    // as paths instead, in their place in the order.
    std::optional<MaskRuns> runs;
    std::optional<MarkerPaths> paths;
    if (m && !tiles.stroke_tiles && node.fill && node.stroke) {
        runs = mask_runs(mask, clipped.width, clipped.height);
        paths.emplace(node, t);
    }
    // Whether marker i, its tile placed at `at`, is drawn as a path.
    auto as_path = [&](size_t i, const TilePlacement& at) {
        if (!runs || uniform_coverage(*runs, at.px, at.py, at.px + tiles.width, at.py + tiles.height)) return false;
        if (paths->usable()) paths->draw(target, i);
        return true;
    };
    // Device points whose tile cannot reach the written box are skipped before
    // any rounding: a band walks every marker of the node.
    const float lo_x = float(clip.x0 - off_x - tiles.width + tiles.ox - 2);
    const float hi_x = float(clip.x0 - off_x + clipped.width + tiles.ox + 2);
    const float lo_y = float(clip.y0 - off_y - tiles.height + tiles.oy - 2);
    const float hi_y = float(clip.y0 - off_y + clipped.height + tiles.oy + 2);
    // The tile placement of marker i in the written box, or false when its
    // tile cannot reach the box.
    auto locate = [&](size_t i, TilePlacement& at) {
        float x, y;
        device_point(t, node.positions[i], x, y);
        if (!(y > lo_y && y < hi_y)) return false;  // also drops NaN and infinities
        if (!(x > lo_x && x < hi_x)) return false;
        at = place_tile(tiles, x, y);
        at.px += base_x;
        at.py += base_y;
        return true;
    };
    auto blit = [&](const std::optional<Color>& color, const TilePlacement& at) {
        Tint tint;
        if (color) tint = Tint{color->r, color->g, color->b, color->a};
        blit_tile(clipped, tiles, tiles.fill_tiles[at.index], at.px, at.py, m, color ? &tint : nullptr);
        if (tiles.stroke_tiles) blit_tile(clipped, tiles, (*tiles.stroke_tiles)[at.index], at.px, at.py, m, nullptr);
    };
    std::vector<uint32_t> merged;
    const int64_t row0 = int64_t{clip.y0} - off_y, row1 = row0 + clipped.height;
    const std::optional<MarkerList> band = markers_for_rows(tiles, t, row0, row1, merged);
    // Without a mask or separate stroke tiles, a marker every pixel of which a
    // later marker overwrites with an opaque pixel cannot change the result:
    // such markers are found walking backwards and left out.
    const bool occlude = !m && !tiles.stroke_tiles && tiles.width <= kBitsTileSide && n <= UINT32_MAX &&
                         tiles.fill_tiles[0].cover_bits.size() == size_t(tiles.height);
    auto draw_all = [&](auto ahead, size_t count, auto locate_k, auto index_k, auto color_k, auto opaque_k,
                        auto data_of) {
        constexpr bool kAhead = decltype(ahead)::value;
        if (occlude) {
            draw_unoccluded<kAhead>(
                clipped, tiles, count, locate_k, [&](size_t k, const TilePlacement& at) { blit(color_k(k), at); },
                opaque_k, data_of);
            return;
        }
        for (size_t k = 0; k < count; ++k) {
            if (kAhead && k + kPrefetchAhead < count) {
                const MarkerData d = data_of(k + kPrefetchAhead);
                QB_PREFETCH(d.position);
                QB_PREFETCH(d.color);
            }
            TilePlacement at;
            if (locate_k(k, at) && !as_path(index_k(k), at)) blit(color_k(k), at);
        }
    };
    if (band && band->placed) {
        // Placements kept with the strip: only the row is worked out here,
        // from this band's own f (the transform has no b term).
        const PlacedMarker* pm = band->placed;
        const int box_w = clipped.width;
        draw_all(
            std::false_type{}, band->size,
            [&](size_t k, TilePlacement& at) {
                const PlacedMarker& q = pm[k];
                const float y = static_cast<float>(t.f + q.dy);
                if (!(y > lo_y && y < hi_y)) return false;
                const int px = q.px + base_x;
                if (px >= box_w || px + tiles.width <= 0) return false;  // cannot reach the box
                int sy = 0;
                at.py = place_axis(y, tiles.oy, sy) + base_y;
                at.px = px;
                at.index = sy * 8 + q.sx;
                return true;
            },
            [&](size_t k) { return size_t{band->data[k]}; },
            [&](size_t k) -> std::optional<Color> {
                if (!tinted) return std::nullopt;
                return Color{pm[k].r, pm[k].g, pm[k].b, pm[k].a};
            },
            [&](size_t k) { return !tinted || pm[k].a == 255; }, [](size_t) { return MarkerData{}; });
    } else {
        const size_t count = band ? band->size : n;
        auto marker_at = [&](size_t k) -> size_t { return band ? size_t{band->data[k]} : k; };
        // A band's markers are scattered over the node's arrays (in increasing
        // order): their loads are started a few markers ahead.
        draw_all(
            std::true_type{}, count,
            [&](size_t k, TilePlacement& at) {
                const size_t i = marker_at(k);
                return i < n && locate(i, at);
            },
            marker_at,
            [&](size_t k) -> std::optional<Color> {
                if (!tinted) return std::nullopt;
                return (*node.colors)[marker_at(k)];
            },
            [&](size_t k) { return !tinted || (*node.colors)[marker_at(k)].a == 255; },
            [&](size_t k) {
                if (n == 0) return MarkerData{};
                const size_t i = std::min(marker_at(k), n - 1);
                return MarkerData{&node.positions[i],
                                  tinted ? static_cast<const void*>(&(*node.colors)[i]) : &node.positions[i]};
            });
    }
    cairo_surface_mark_dirty(surface);
    return true;
}

}  // namespace qb::raster
