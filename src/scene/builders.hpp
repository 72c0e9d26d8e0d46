// Scene-building operations that are not about a particular kind of content.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace qb {

LineCap parse_cap(std::string_view s);    // "round", "square", else butt
LineJoin parse_join(std::string_view s);  // "miter", "bevel", else round

// A stroke from the Python-level options; a dash shorter than two entries is dropped.
// `dash_offset` is wrapped into the pattern's period.
Stroke make_stroke(Color color, double width, const std::optional<std::vector<double>>& dash,
                   std::string_view cap, std::string_view join, double dash_offset = 0);

PathNode make_path_node(const std::vector<std::array<double, 2>>& points,
                        std::optional<Color> stroke_color, double stroke_width,
                        std::optional<Color> fill_color, bool close,
                        const std::optional<std::vector<double>>& dash, std::string_view cap,
                        std::string_view join, std::string_view fill_rule, double dash_offset = 0);

// The circle as cubic arcs; the arc count keeps the flattening error within
// `tolerance` points (0.05 for clip circles, 0.2 for marker stamps).
Path circle_path(double cx, double cy, double r, double tolerance = 0.05);

// The blend mode named `name` (the W3C CSS keyword); ValueError for any other name.
BlendMode parse_blend(std::string_view name);

Group make_group(const Transform& t, const std::optional<std::array<double, 4>>& clip,
                 float opacity, const std::optional<std::array<double, 3>>& clip_circle,
                 BlendMode blend = BlendMode::Normal);

}  // namespace qb
