// Marker stamp tiles: a marker pre-rendered at the 64 sub-pixel offsets of
// an 8 x 8 grid, so that each of many markers costs one integer blit instead
// of a path fill and stroke.
//
// Pixels are cairo's ARGB32: premultiplied, one native-endian 32-bit word per
// pixel, alpha in the top byte. The blend below treats the three colour bytes
// alike, so only the tint needs to know where red, green and blue live.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "scene/scene.hpp"

namespace qb::raster {

inline constexpr int kStampVariants = 64;   // 8 x 8 sub-pixel offsets
inline constexpr int kMaxTileSide = 96;     // larger stamps are drawn marker by marker
inline constexpr int kTileMinPositions = 64;  // markers per node from which tiles pay

// A premultiplied ARGB32 pixmap (rows of `stride` words).
struct PixmapView {
    uint32_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels
    // Pixels past `width` in every row that belong to the same surface (and
    // so to the same thread): a blit may read them and store them back
    // unchanged, which lets whole tile rows go through in full vectors.
    int slack = 0;
};

// Coverage of the clips in force, one byte per target pixel, for the target
// rectangle (x0, y0, width, height); outside it nothing shows. `full_begin`
// and `full_end` (optional, one per mask row) bound a run of columns that are
// all fully covered, where blits can ignore the mask.
struct CoverageMask {
    const uint8_t* data = nullptr;
    int x0 = 0, y0 = 0;
    int width = 0, height = 0;
    int stride = 0;  // in bytes
    const int* full_begin = nullptr;
    const int* full_end = nullptr;
};

// One tile: `width` x `height` pixels in rows of the tiles' `stride` (the
// columns past `width` are transparent padding), with the columns of each row
// that hold any coverage (so blits skip the empty margin), the run of opaque
// ones (copied without blending), and the rows [first_row, last_row) that
// hold any coverage at all.
struct Tile {
    std::vector<uint32_t> pixels;
    std::vector<uint16_t> row_begin, row_end;
    std::vector<uint16_t> opaque_begin, opaque_end;
    int first_row = 0, last_row = 0;
    // For tiles of at most kBitsTileSide columns, one word per row: bit k set
    // when pixel k is not all zero (`cover_bits`) or fully opaque
    // (`opaque_bits`). Empty for wider tiles.
    std::vector<uint64_t> cover_bits, opaque_bits;
};
inline constexpr int kBitsTileSide = 64;

// For tiles cached ahead of a banded render: the markers whose tile reaches
// each strip of kStripRows device rows, in drawing order, under the transform
// the strips were made for. A band then walks only the strips it covers
// instead of every marker of the node.
inline constexpr int kStripRows = 32;
// A marker of a strip with what every band would work out again: its tile
// column and column offset (the same in every band, which differ from the
// base transform in rows only), and the row term d * y of its device y, which
// a band adds to its own f (the transform has no b term).
// (Plain fields with no initial values: arrays of them are filled once, not
// cleared first.)
struct PlacedMarker {
    double dy;
    int32_t px;
    uint8_t r, g, b, a;  // the marker's colour when the node has colours
    uint8_t sx;
};

struct MarkerStrips {
    Transform base;
    int64_t first = 0;  // strip number of the first strip: device rows first * kStripRows ...
    // Strip k's markers are items[starts[k] .. starts[k + 1]) (marker numbers)
    // and, when made, placed[starts[k] .. starts[k + 1]).
    std::vector<uint32_t> starts;
    std::vector<uint32_t> items;
    std::unique_ptr<PlacedMarker[]> placed;
    size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
};

struct StampTiles {
    std::vector<Tile> fill_tiles;                   // 64, numbered sy * 8 + sx
    std::optional<std::vector<Tile>> stroke_tiles;  // 64, only for tinted nodes with a stroke
    int width = 0, height = 0;                      // 1 .. kMaxTileSide
    int stride = 0;                                 // pixels per tile row: width rounded up to 8
    int ox = 0, oy = 0;                             // stamp origin inside a tile
    std::optional<MarkerStrips> strips;
};

// A straight-alpha colour as the multiplier of a white coverage tile.
struct Tint {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Composites `tile` (a tile of `tiles`) with its top-left pixel at (px, py) of
// the target, source-over in 8-bit integer arithmetic (every division rounds
// as (v + 127) / 255), under the optional mask and tint. Writes only pixels of
// `target` that the tile covers.
void blit_tile(const PixmapView& target, const StampTiles& tiles, const Tile& tile, int px, int py,
               const CoverageMask* mask, const Tint* tint);

// The tile number and tile position of a marker at device point (x, y), both
// finite and within +-1e9: offsets rounded to eighths of a pixel (8 wraps to
// 0), the tile placed so that the stamp origin lands on the point.
struct TilePlacement {
    int index = 0;
    int px = 0, py = 0;
};
// One axis of place_tile: the tile position along it, and the offset in
// eighths. With f = v - floor(v) (exact in double) and s = round(8 f) in
// 0..8, the offset is s modulo 8 and round(v - origin - (s mod 8) / 8) is
// floor(v) - origin when s < 8 (the argument is within 1/16 of that integer)
// and one more when s wraps to 0 (f >= 15/16): the documented rounding in
// integers.
inline int place_axis(float v, int origin, int& offset) {
    const double d = static_cast<double>(v);
    const auto t = static_cast<int64_t>(d);               // toward zero, exact
    const int64_t fl = t - (d < static_cast<double>(t));  // floor
    const int s = static_cast<int>((d - static_cast<double>(fl)) * 8.0 + 0.5);  // exact, in 0..8
    offset = s & 7;
    return static_cast<int>(fl - origin + (s >> 3));
}

inline TilePlacement place_tile(const StampTiles& tiles, float x, float y) {
    TilePlacement p;
    int sx = 0, sy = 0;
    p.px = place_axis(x, tiles.ox, sx);
    p.py = place_axis(y, tiles.oy, sy);
    p.index = sy * 8 + sx;
    return p;
}

// Tile rows are padded to whole groups of eight pixels.
inline int tile_stride(int width) { return (width + 7) / 8 * 8; }

// Records the covered column range of each row of a rendered tile (rows of
// `stride` pixels) and the range of rows with any coverage.
void index_tile_rows(Tile& tile, int width, int height, int stride);

}  // namespace qb::raster
