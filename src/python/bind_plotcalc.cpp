// Plot computations: contours, binning, kernel density and the 3D camera.
#include "python/bind.hpp"

#include "plot/binning.hpp"
#include "plot/contour.hpp"
#include "plot/guards.hpp"
#include "plot/projection.hpp"

using namespace qb;
using namespace qb::py;

// Both angles are passed through in degrees. No conversion happens here.
QB_FUNCTION(cube_screen_bbox, 2, "cube_screen_bbox(elev, azim)",
    "The screen extent (min_x, max_x, min_y, max_y) of the normalised data cube\n"
    "[-0.5, 0.5]^3 seen by the orthographic camera at elevation `elev` and azimuth\n"
    "`azim` (degrees).",
    [](double elev, double azim) { return plot::cube_screen_bbox(elev, azim); })

QB_FUNCTION(project3d, 3,
    "project3d(xs, ys, zs, elev, azim, xmin, xspan, ymin, yspan, zmin, zspan, ccx, ccy, scx, scy, scale)",
    "Projects data vertices to device coordinates in one pass: each axis is normalised\n"
    "to [-0.5, 0.5] by its min and span, the screen point (scx, scy) lands on the\n"
    "device point (ccx, ccy) and `scale` is device units per screen unit. Returns\n"
    "(device_x, device_y, depth), three lists as long as the shortest input; larger\n"
    "depth is nearer the viewer.",
    [](F64Data xs, F64Data ys, F64Data zs, double elev, double azim, double xmin, double xspan, double ymin,
       double yspan, double zmin, double zspan, double ccx, double ccy, double scx, double scy, double scale) {
        // The six limits are grouped as (min, span) for x, then y, then z, and the five camera
        // values as ccx, ccy, scx, scy, scale. Both aggregates are brace-initialised by position,
        // so the argument order must match their member order.
        auto p = plot::project3d(xs, ys, zs, elev, azim, {xmin, xspan, ymin, yspan, zmin, zspan},
                                 {ccx, ccy, scx, scy, scale});
        // The three coordinate vectors are moved out of the projection result into the returned
        // tuple.
        return std::tuple{std::move(p.x), std::move(p.y), std::move(p.depth)};
    })

QB_FUNCTION(histogram, 9, "histogram(values, bins, range=None, density=False)",
    "Counts the finite values into max(bins, 1) equal bins over `range` (lo, hi), or\n"
    "over the finite data range when it is None; the upper bound falls into the last\n"
    "bin. Returns (edges, counts); with `density` the counts are divided by\n"
    "bin width times the number of counted values.",
    [](F64Data values, uint32_t bins, std::optional<std::array<double, 2>> range, bool density) {
        // with_allocation_failure gets two callables. The first does the work. The second builds
        // the report used for an allocation failure, from the function name and the size
        // plot::histogram_request derives from bins.
        return with_allocation_failure(
            [&] {
                // The binning touches only C++ data, so it runs with the interpreter lock
                // released.
                return without_gil([&] {
                    std::optional<std::pair<double, double>> r;
                    // The two-element array becomes a pair. A None range leaves r empty, and
                    // plot::histogram then uses the finite data range.
                    if (range) r.emplace((*range)[0], (*range)[1]);
                    auto h = plot::histogram(values, bins, r, density);
                    // Edges and counts are moved into the pair that is returned as (edges,
                    // counts).
                    return std::pair{std::move(h.edges), std::move(h.counts)};
                });
            },
            [&] { return plot::allocation_failure("histogram", plot::histogram_request(bins)); });
    })

QB_FUNCTION(contour_lines, 20, "contour_lines(values, w, h, levels)",
    "Iso-lines of the row-major w x h grid `values` at each level, in grid-index\n"
    "coordinates (x = column, y = row). Returns a list of (level index, closed, points);\n"
    "for each level the open polylines come first, then the closed ones. Cells with a\n"
    "non-finite corner are skipped.",
    [](F64Data values, uint32_t w, uint32_t h, F64Data levels) {
        // The lines grow with the levels times the cells they cross: many
        // levels over a rough grid can ask for more than memory holds.
        return with_allocation_failure(
            [&] {
                // The tracing and the reshaping of its result both run without the interpreter
                // lock.
                return without_gil([&] {
                    auto lines = plot::contour_lines(values, w, h, levels);
                    std::vector<std::tuple<uint64_t, bool, std::vector<std::array<double, 2>>>> out;
                    out.reserve(lines.size());
                    // Each line becomes (level index, closed, points), with its points moved. The
                    // order from plot::contour_lines is kept, and with it the open-before-closed
                    // order within each level.
                    for (auto& l : lines) out.emplace_back(l.level, l.closed, std::move(l.points));
                    return out;
                });
            },
            [&] {
                // The size in the failure report comes from the arguments (the number of levels
                // and the w x h grid), not from any partial result.
                return plot::allocation_failure("contour_lines",
                                                plot::contour_lines_request(levels.size(), w, h));
            });
    })

QB_FUNCTION(contourf_image, 21, "contourf_image(values, w, h, edges, band_lut, upsample)",
    "Filled contours of the w x h grid as an RGBA image: the grid is upsampled\n"
    "bilinearly by max(upsample, 1) and every pixel takes the colour of its band in\n"
    "`band_lut` (4 bytes per band between consecutive ascending `edges`). Grid row 0 is\n"
    "the image's bottom row; non-finite data and values outside the edges stay\n"
    "transparent. Returns (rgba, width, height).",
    [](F64Data values, uint32_t w, uint32_t h, F64Data edges, Bytes band_lut, uint32_t upsample) {
        return with_allocation_failure(
            [&] {
                return without_gil([&] {
                    // band_lut's raw bytes go straight to the renderer; nothing here checks their
                    // length against the number of bands.
                    auto img = plot::contourf_image(values, w, h, edges, band_lut.data, upsample);
                    // Width and height are returned with the pixels because they are the upsampled
                    // size, not the w and h passed in.
                    return std::tuple{Bytes{std::move(img.rgba)}, img.width, img.height};
                });
            },
            [&] { return plot::allocation_failure("contourf_image", plot::contourf_request(w, h, upsample)); });
    })

QB_FUNCTION(hist2d, 22, "hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
    "Counts the finite (x, y) pairs inside [xlo, xhi] x [ylo, yhi] into nx x ny bins;\n"
    "points on an upper bound fall into the last bin. Returns one flat list with the\n"
    "count of bin (ix, iy) at ix + nx * iy.",
    [](F64Data xs, F64Data ys, uint32_t nx, uint32_t ny, double xlo, double xhi, double ylo, double yhi) {
        // plot::hist2d already returns the flat count list, so it is passed back as is inside the
        // lock-free section.
        return with_allocation_failure(
            [&] { return without_gil([&] { return plot::hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi); }); },
            [&] { return plot::allocation_failure("hist2d", plot::hist2d_request(nx, ny)); });
    })

QB_FUNCTION(gaussian_kde, 23, "gaussian_kde(samples, grid, bandwidth)",
    "Gaussian kernel density of the finite samples at each grid point. A bandwidth\n"
    "that is not positive selects n^-0.2 times the standard deviation (1 when that\n"
    "is zero).",
    [](std::vector<double> samples, std::vector<double> grid, double bandwidth) {
        // samples and grid are this lambda's own vectors, captured by reference, so they outlive
        // the lock-free call.
        return without_gil([&] { return plot::gaussian_kde(samples, grid, bandwidth); });
    })

QB_FUNCTION(hexbin, 24, "hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
    "Hexagonal binning on two interleaved lattices, max(gridsize, 1) hexagons across.\n"
    "Returns (x, y, count) for every centre, the lattice on the grid corners first,\n"
    "zero counts included.",
    [](F64Data xs, F64Data ys, uint32_t gridsize, double xlo, double xhi, double ylo, double yhi) {
        // The failure report depends only on gridsize, which fixes how many centres the two
        // lattices hold.
        return with_allocation_failure(
            [&] { return without_gil([&] { return plot::hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi); }); },
            [&] { return plot::allocation_failure("hexbin", plot::hexbin_request(gridsize)); });
    })
