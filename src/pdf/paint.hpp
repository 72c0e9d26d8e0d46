// The PDF writer's paints beyond one colour: shadings for gradients and
// Gouraud meshes (their alpha in a matching grey shading for a soft mask),
// and the tiling pattern of a hatch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pdf/objects.hpp"
#include "scene/scene.hpp"

namespace qb::pdf {

// An axial or radial shading object of the gradient, padded at both ends:
// its colours (DeviceRGB), or with `alpha` its opacities (DeviceGray).
uint32_t write_gradient_shading(Document& doc, const Gradient& g, bool alpha);

// A free-form triangle mesh shading (type 4) of the node: its colours, or
// with `alpha` its opacities. Null when the mesh has no finite extent.
std::optional<uint32_t> write_mesh_shading(Document& doc, const GouraudNode& node, bool alpha);

// Whether any stop or corner is not opaque.
bool has_alpha(const Gradient& g);
bool has_alpha(const GouraudNode& node);

// The content of one cell of the hatch (its page-space tile, kHatchCell a
// side), over `background` when given; `alpha_state(ca, CA)` names the
// graphics state of the constant alphas a colour that is not opaque needs.
std::string hatch_tile(const Hatch& h, const std::optional<Color>& background,
                       const std::function<std::string(double, double)>& alpha_state);

}  // namespace qb::pdf
