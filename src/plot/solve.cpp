/*
 * Lays out a figure in a single pass. solve first estimates the memory the layout needs and throws
 * MemoryError before allocating when the estimate is too large; a bad_alloc during the work is
 * turned into the same error. solve_grid removes the outer margin, the suptitle and the legend
 * from the page. It then splits what remains into column and row tracks with tracks and carves
 * each axes' cell into bands. Cells come either from explicit spans, clamped to the grid, or from
 * every grid position in row-major order. Any missing CellSpec counts as all-zero bands.
 */
#include "plot/solve.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "util/errors.hpp"

namespace qb::plot {

namespace {

// A quarter of a gigabyte: about a million axes, far past any figure, and
// small enough that the Python objects built from it fit beside it.
constexpr double kMaxLayoutBytes = 268435456.0;

// max(v, 0) that turns NaN into 0.
double nonneg(double v) { return v > 0 ? v : 0.0; }

}  // namespace

Tracks tracks(uint32_t n, const std::optional<std::vector<double>>& ratios, double total, double gap) {
    // The space left after the n - 1 gaps, never negative: n = 3, total 100 and gap 10 leave 80.
    double available = nonneg(total - gap * (static_cast<double>(n) - 1.0));
    // Ratios are used only when there is one per track and each is finite and positive; otherwise
    // all tracks are equal.
    bool use_ratios = ratios && ratios->size() == n &&
                      std::all_of(ratios->begin(), ratios->end(),
                                  [](double r) { return std::isfinite(r) && r > 0; });
    double sum = use_ratios ? 0.0 : static_cast<double>(n);
    if (use_ratios)
        for (double r : *ratios) sum += r;
    Tracks t;
    t.sizes.resize(n);
    t.offsets.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        double ratio = use_ratios ? (*ratios)[i] : 1.0;
        t.sizes[i] = available * ratio / sum;
        // Offsets accumulate the previous sizes plus the gaps. Ratios {1, 2, 1} over 80 with gap
        // 10 give sizes 20, 40, 20 and offsets 0, 30, 80.
        t.offsets[i] = i == 0 ? 0.0 : t.offsets[i - 1] + gap + t.sizes[i - 1];
    }
    return t;
}

namespace {

Layout solve_grid(const FigureSpec& fig, uint32_t nr, uint32_t nc) {
    const double m = fig.outer_margin;
    const double inner_w = nonneg(fig.width - 2 * m);
    const double grid_w = nonneg(inner_w - fig.legend_w);
    const double grid_h = nonneg(nonneg(fig.height - 2 * m) - fig.suptitle_h);
    const Tracks cols = tracks(nc, fig.width_ratios, grid_w, fig.wspace);
    const Tracks rows = tracks(nr, fig.height_ratios, grid_h, fig.hspace);
    const double top = m + fig.suptitle_h;

    Layout out;
    out.suptitle = {m, m, inner_w, fig.suptitle_h};
    // The legend fills the right edge of the inner width, beside the grid and below the suptitle.
    out.legend = {m + inner_w - fig.legend_w, top, fig.legend_w, grid_h};

    auto carve = [&](uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1, const CellSpec& s) {
        AxesLayout a;
        const double x = m + cols.offsets[c0];
        // A spanned cell runs from the start of c0 to the end of c1, so it also covers the gaps
        // between its tracks.
        const double w = nonneg(cols.offsets[c1] + cols.sizes[c1] - cols.offsets[c0]);
        const double y = top + rows.offsets[r0];
        const double h = nonneg(rows.offsets[r1] + rows.sizes[r1] - rows.offsets[r0]);
        a.cell = {x, y, w, h};
        const double py = y + s.title_h;
        const double ph = nonneg(y + h - s.xlabel_h - s.x_tick_h - s.cbar_h - py);
        // The plot starts after ylabel_w plus the larger of y_tick_w and left_min_w. ylabel 10,
        // tick 20 and left_min 30 put px at x + 40.
        const double px = nonneg(s.left_min_w - s.y_tick_w) + (s.y_tick_w + (s.ylabel_w + x));
        const double pw = nonneg(x + w - s.cbar_w - s.right_w - px);
        a.plot = {px, py, pw, ph};
        a.title = {x, y, w, s.title_h};
        a.x_tick = {px, py + ph, pw, s.x_tick_h};
        a.xlabel = {px, py + ph + s.x_tick_h, pw, s.xlabel_h};
        a.ylabel = {x, y, s.ylabel_w, h};
        a.y_tick = {x + s.ylabel_w, py, s.y_tick_w, ph};
        // A positive cbar_h puts a horizontal colorbar below the x label. Otherwise the colorbar
        // is a vertical strip at the right of the cell.
        if (s.cbar_h > 0)
            a.cbar = {px, py + ph + s.x_tick_h + s.xlabel_h, pw, s.cbar_h};
        else
            a.cbar = {x + w - s.cbar_w, y, s.cbar_w, h};
        out.axes.push_back(a);
    };
    auto cell_at = [&](size_t i) { return i < fig.cells.size() ? fig.cells[i] : CellSpec{}; };

    if (fig.spans) {
        out.axes.reserve(fig.spans->size());
        for (size_t i = 0; i < fig.spans->size(); ++i) {
            const CellSpan& sp = (*fig.spans)[i];
            // Spans are clamped into the grid, and a zero span counts as 1. With nc = 3, col 2 and
            // colspan 4 give c0 = c1 = 2. The 64-bit sum keeps c0 + span from wrapping.
            const uint32_t c0 = std::min(sp.col, nc - 1);
            const uint32_t c1 = static_cast<uint32_t>(
                std::min<uint64_t>(nc, uint64_t{c0} + std::max<uint32_t>(sp.colspan, 1)) - 1);
            const uint32_t r0 = std::min(sp.row, nr - 1);
            const uint32_t r1 = static_cast<uint32_t>(
                std::min<uint64_t>(nr, uint64_t{r0} + std::max<uint32_t>(sp.rowspan, 1)) - 1);
            carve(r0, r1, c0, c1, cell_at(i));
        }
    } else {
        out.axes.reserve(size_t{nr} * nc);
        // Cell specs are taken in row-major order, at index r * nc + c.
        for (uint32_t r = 0; r < nr; ++r)
            for (uint32_t c = 0; c < nc; ++c) carve(r, r, c, c, cell_at(size_t{r} * nc + c));
    }
    return out;
}

}  // namespace

Layout solve(const FigureSpec& fig) {
    // Zero rows or columns count as one, so nc - 1 and nr - 1 in solve_grid never wrap.
    const uint32_t nc = std::max<uint32_t>(fig.ncols, 1);
    const uint32_t nr = std::max<uint32_t>(fig.nrows, 1);
    // The estimate covers one AxesLayout per axes plus 16 bytes per track, for its size and offset
    // doubles.
    const size_t count = fig.spans ? fig.spans->size() : size_t{nr} * nc;
    const auto too_large = [&] {
        return MemoryError("a layout of " + std::to_string(nr) + " x " + std::to_string(nc) + " cells is too large");
    };
    // A grid of billions of cells would exhaust memory before it failed.
    if (double(count) * sizeof(AxesLayout) + (double(nr) + nc) * 16.0 > kMaxLayoutBytes) throw too_large();
    try {
        return solve_grid(fig, nr, nc);
    } catch (const std::bad_alloc&) {
        // Within the bound but more than this process may allocate.
        throw too_large();
    }
}

}  // namespace qb::plot
