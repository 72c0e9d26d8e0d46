// Stamp tiles on the rasteriser: rendering the 64 variants of a marker stamp,
// and drawing a marker node from them into the current target of a render.
#pragma once

#include <memory>
#include <optional>

#include "raster/render_target.hpp"
#include "raster/stamps.hpp"
#include "scene/scene.hpp"

namespace qb::raster {

// The tiles of a stamp under the linear part of `t`, or null when the stamp
// cannot be laid out or its tiles (with a margin of 1.5 pixels, plus half the
// stroke's device width) would exceed kMaxTileSide. With `tinted` the fill
// tiles hold white coverage for per-marker colours and the stroke gets tiles
// of its own; otherwise fill and stroke share one tile.
std::shared_ptr<const StampTiles> build_stamp_tiles(const Path& stamp, std::optional<Color> fill,
                                                    const std::optional<Stroke>& stroke, bool even_odd,
                                                    bool tinted, const Transform& t);

// The tiles of a node for the cache of a banded render under `t`, with the
// node's markers sorted into row strips.
std::shared_ptr<const StampTiles> build_cached_stamp_tiles(const MarkersNode& node, const Transform& t);

// Blits one tile per marker into the target's current surface (a tile of the
// raster or a group layer) under the clips in force. False when the surface
// cannot be written directly; the caller then draws the markers as paths.
bool draw_markers_tiled(RenderTarget& target, const MarkersNode& node, const Transform& t,
                        const StampTiles& tiles);

}  // namespace qb::raster
