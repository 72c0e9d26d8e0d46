// Plot computations: ticks, ranges and the layout solver.
#include "python/bind.hpp"
#include "python/layout_types.hpp"

#include "plot/solve.hpp"
#include "plot/ticks.hpp"

namespace qb::py {
namespace {

// Flattens ticks into (value, label) pairs for the binding. The vector is taken by value, so this
// function owns the labels and can move them out.
std::vector<std::pair<double, std::string>> tick_pairs(std::vector<plot::Tick> ticks) {
    std::vector<std::pair<double, std::string>> out;
    out.reserve(ticks.size());
    // Moving the label empties only this function's own copy of the tick. The value and label keep
    // their order from plot::nice_ticks.
    for (auto& t : ticks) out.emplace_back(t.value, std::move(t.label));
    return out;
}

}  // namespace
}  // namespace qb::py

using namespace qb;
using namespace qb::py;

QB_FUNCTION(nice_ticks, 1, "nice_ticks(vmin, vmax, max_ticks=7)",
    "Tick values at multiples of a nice step (1, 2, 2.5 or 5 times a power of ten)\n"
    "inside [vmin, vmax], at most max(max_ticks, 2) of them, each with its label; all\n"
    "labels carry the same number of decimals.",
    [](double vmin, double vmax, uint32_t max_ticks) {
        // The tick logic, including the floor of two ticks, lives in plot::nice_ticks; this
        // wrapper only reshapes its result.
        return tick_pairs(plot::nice_ticks(vmin, vmax, max_ticks));
    })

QB_FUNCTION(solve_layout, 4,
    "solve_layout(width, height, nrows, ncols, cells, outer_margin=5.0, hspace=0.0, wspace=0.0, "
    "suptitle_h=0.0, legend_w=0.0, spans=None, width_ratios=None, height_ratios=None)",
    "Computes every rectangle of a grid of axes in one pass. `cells` holds one 9-tuple of\n"
    "band sizes per axes (title_h, xlabel_h, ylabel_w, x_tick_h, y_tick_w, cbar_w, cbar_h,\n"
    "left_min_w, right_w); `spans` optional (row, col, rowspan, colspan) tuples.",
    [](double width, double height, uint32_t nrows, uint32_t ncols,
       std::vector<std::array<double, 9>> cells, double outer_margin, double hspace, double wspace,
       double suptitle_h, double legend_w, std::optional<std::vector<std::array<uint32_t, 4>>> spans,
       std::optional<std::vector<double>> width_ratios, std::optional<std::vector<double>> height_ratios) {
        // The FigureSpec is filled field by field from the Python arguments, and the whole solve
        // happens in the single plot::solve call below.
        plot::FigureSpec fig;
        fig.width = width;
        fig.height = height;
        fig.nrows = nrows;
        fig.ncols = ncols;
        fig.cells.reserve(cells.size());
        // The brace initialiser assigns the nine numbers by position. It therefore relies on the
        // cell type's members being declared in the documented 9-tuple order: title_h, xlabel_h,
        // ylabel_w, x_tick_h, y_tick_w, cbar_w, cbar_h, left_min_w, right_w.
        for (const auto& c : cells) fig.cells.push_back({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
        fig.outer_margin = outer_margin;
        fig.hspace = hspace;
        fig.wspace = wspace;
        fig.suptitle_h = suptitle_h;
        fig.legend_w = legend_w;
        // fig.spans is engaged only when spans was given. An empty list still produces an engaged
        // but empty vector, which stays distinct from None.
        if (spans) {
            fig.spans.emplace();
            // Each 4-array becomes (row, col, rowspan, colspan) by position, in the same order as
            // the documented tuples.
            for (const auto& s : *spans) fig.spans->push_back({s[0], s[1], s[2], s[3]});
        }
        // The ratio lists are moved across as optionals, so a None from Python stays an empty
        // optional in the spec.
        fig.width_ratios = std::move(width_ratios);
        fig.height_ratios = std::move(height_ratios);
        return plot::solve(fig);
    })

QB_FUNCTION(data_range, 5, "data_range(values)",
    "The (min, max) of the finite values, or None when there is none.",
    [](F64Data values) { return plot::data_range(values); })

QB_FUNCTION(positive_range, 6, "positive_range(values)",
    "The (min, max) of the finite values greater than zero, or None (for log axes).",
    [](F64Data values) { return plot::positive_range(values); })

QB_FUNCTION(paired_range, 7, "paired_range(xs, ys)",
    "((xmin, xmax), (ymin, ymax)) over the pairs whose coordinates are both finite, or None.",
    [](F64Data xs, F64Data ys) { return plot::paired_range(xs, ys); })

QB_FUNCTION(offset_range, 8, "offset_range(values, offsets, two_sided=True)",
    "The (min, max) of values - offsets and values + offsets (only the sum when two_sided\n"
    "is false), over the finite candidates, or None (for error bars).",
    [](F64Data values, F64Data offsets, bool two_sided) {
        // The arrays go through unchanged. How values and offsets are paired, and whether the
        // difference is included, is decided by plot::offset_range.
        return plot::offset_range(values, offsets, two_sided);
    })
