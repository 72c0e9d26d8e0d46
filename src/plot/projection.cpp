/*
 * Builds an orthographic camera from an elevation and an azimuth in degrees, and uses it to place
 * data on the screen. camera_basis yields three unit vectors: towards the viewer, screen right,
 * and screen up. The other two functions build their own camera from the same angles.
 * cube_screen_bbox projects the eight corners of the normalised cube onto right and up. project3d
 * first maps each point into that cube through BoxMap. It then projects the point onto right and
 * up, shifts and scales the result into device coordinates through DeviceMap, and records the
 * depth along the eye vector.
 */
#include "plot/projection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "util/hugepages.hpp"

namespace qb::plot {

namespace {

// Degrees to radians, pi / 180.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTiny = 1e-12;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 normalised(const Vec3& v) {
    const double len = std::sqrt(dot(v, v));
    // A near-zero vector becomes the zero vector instead of being divided by almost nothing.
    if (len < kTiny) return {0, 0, 0};
    return {v[0] / len, v[1] / len, v[2] / len};
}

}  // namespace

Camera camera_basis(double elev_deg, double azim_deg) {
    const double e = elev_deg * kDegToRad, a = azim_deg * kDegToRad;
    Camera cam;
    // The eye lies on the unit sphere: elevation 0 and azimuth 0 give (1, 0, 0), and elevation 90
    // gives about (0, 0, 1).
    cam.eye = normalised({std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)});
    // right = (0, 0, 1) x eye; looking straight down or up it vanishes, and
    // the x axis keeps the view from above well defined.
    Vec3 r{-cam.eye[1], cam.eye[0], 0.0};
    if (dot(r, r) < kTiny) r = {1, 0, 0};
    cam.right = normalised(r);
    const Vec3& E = cam.eye;
    const Vec3& R = cam.right;
    // up = eye x right. For eye (1, 0, 0), right is (0, 1, 0) and up comes out as (0, 0, 1).
    cam.up = {E[1] * R[2] - E[2] * R[1], E[2] * R[0] - E[0] * R[2], E[0] * R[1] - E[1] * R[0]};
    return cam;
}

std::array<double, 4> cube_screen_bbox(double elev_deg, double azim_deg) {
    const Camera cam = camera_basis(elev_deg, azim_deg);
    const double inf = std::numeric_limits<double>::infinity();
    std::array<double, 4> box{inf, -inf, inf, -inf};
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose each coordinate's sign, so i = 5 is the corner (0.5,
        // -0.5, 0.5).
        const Vec3 n{(i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5};
        const double sx = dot(n, cam.right), sy = dot(n, cam.up);
        // fmin / fmax ignore a NaN operand.
        box[0] = std::fmin(box[0], sx);
        box[1] = std::fmax(box[1], sx);
        box[2] = std::fmin(box[2], sy);
        box[3] = std::fmax(box[3], sy);
    }
    return box;
}

Projected project3d(std::span<const double> xs, std::span<const double> ys, std::span<const double> zs, double elev_deg,
                    double azim_deg, const BoxMap& box, const DeviceMap& dev) {
    const Camera cam = camera_basis(elev_deg, azim_deg);
    const size_t n = std::min({xs.size(), ys.size(), zs.size()});
    Projected out;
    // Sized once; every element is written below. Large outputs get huge-page
    // advice before the first write, which otherwise faults in 4 KiB pages.
    for (auto* v : {&out.x, &out.y, &out.depth}) {
        v->reserve(n);
        advise_huge_pages(v->data(), n * sizeof(double));
        v->resize(n);
    }
    const Vec3 R = cam.right, T = cam.up, E = cam.eye;
    const double* px = xs.data();
    const double* py = ys.data();
    const double* pz = zs.data();
    double* ox = out.x.data();
    double* oy = out.y.data();
    double* od = out.depth.data();
    for (size_t i = 0; i < n; ++i) {
        const double nx = (px[i] - box.xmin) / box.xspan - 0.5;
        const double ny = (py[i] - box.ymin) / box.yspan - 0.5;
        const double nz = (pz[i] - box.zmin) / box.zspan - 0.5;
        ox[i] = dev.ccx + ((nx * R[0] + ny * R[1] + nz * R[2]) - dev.scx) * dev.scale;
        // Screen up is subtracted, so points higher on the screen get smaller device y.
        oy[i] = dev.ccy - ((nx * T[0] + ny * T[1] + nz * T[2]) - dev.scy) * dev.scale;
        // Depth grows towards the viewer, because the eye vector points at the viewer.
        od[i] = nx * E[0] + ny * E[1] + nz * E[2];
    }
    return out;
}

}  // namespace qb::plot
