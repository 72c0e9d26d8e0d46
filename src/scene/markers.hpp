// Marker builders: one stamp path per call, the mapped data points as positions.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scene/scales.hpp"
#include "scene/scene.hpp"

namespace qb {

// Appends the stamp of a marker code, centred on the origin, to `path`:
// "+", "x" (open strokes), "s", "D", "^", "v"; every other string is a circle.
void append_marker(Path& path, std::string_view marker, double radius);

// One fill colour for every marker. "+" and "x" are stroked only, in the edge
// colour or else the fill colour, at least 1 pt wide.
MarkersNode make_markers(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                         std::string_view marker, double diameter, Color fill,
                         std::optional<Color> edge_color, double edge_width);

// One fill colour per marker; points dropped for being non-finite drop their
// colour too, so positions and colours stay parallel. "+" and "x" without an
// edge colour are filled outlines of their strokes (at least 1 pt wide) so
// that each shows in its own colour; with an edge colour they are stroked in it.
MarkersNode make_markers_colored(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                                 std::string_view marker, double diameter, const std::vector<Color>& colors,
                                 std::optional<Color> edge_color, double edge_width);

}  // namespace qb
