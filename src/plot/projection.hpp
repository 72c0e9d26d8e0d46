// The orthographic camera of 3D axes: the screen extent of the normalised data
// cube and the projection of data vertices to device coordinates and depth.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace qb::plot {

using Vec3 = std::array<double, 3>;

// Unit vectors in normalised data space: towards the viewer, screen right, screen up.
struct Camera {
    Vec3 eye{}, right{}, up{};
};

Camera camera_basis(double elev_deg, double azim_deg);

// (min_x, max_x, min_y, max_y) of the cube [-0.5, 0.5]^3 on the screen.
std::array<double, 4> cube_screen_bbox(double elev_deg, double azim_deg);

struct BoxMap {
    double xmin, xspan, ymin, yspan, zmin, zspan;
};

struct DeviceMap {
    double ccx, ccy, scx, scy, scale;
};

struct Projected {
    std::vector<double> x, y, depth;
};

// One pass over the shortest of the three inputs; outputs are sized once.
Projected project3d(std::span<const double> xs, std::span<const double> ys, std::span<const double> zs, double elev_deg,
                    double azim_deg, const BoxMap& box, const DeviceMap& dev);

}  // namespace qb::plot
