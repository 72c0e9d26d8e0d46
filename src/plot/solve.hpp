// One-pass figure layout: the page is divided into row and column tracks and
// each axes' cell is carved into its bands from sizes the caller measured.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qb::plot {

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

// Band sizes of one axes, in the order of the Python 9-tuple.
struct CellSpec {
    double title_h = 0, xlabel_h = 0, ylabel_w = 0, x_tick_h = 0, y_tick_w = 0, cbar_w = 0,
           cbar_h = 0, left_min_w = 0, right_w = 0;
};

struct CellSpan {
    uint32_t row = 0, col = 0, rowspan = 1, colspan = 1;
};

struct FigureSpec {
    double width = 0, height = 0;
    uint32_t nrows = 1, ncols = 1;
    std::vector<CellSpec> cells;
    double outer_margin = 5.0, hspace = 0.0, wspace = 0.0, suptitle_h = 0.0, legend_w = 0.0;
    std::optional<std::vector<CellSpan>> spans;
    std::optional<std::vector<double>> width_ratios, height_ratios;
};

struct AxesLayout {
    Rect cell, plot, title, xlabel, ylabel, x_tick, y_tick, cbar;
};

struct Layout {
    std::vector<AxesLayout> axes;
    Rect suptitle, legend;
};

struct Tracks {
    std::vector<double> sizes, offsets;
};

Tracks tracks(uint32_t n, const std::optional<std::vector<double>>& ratios, double total, double gap);

Layout solve(const FigureSpec& fig);

}  // namespace qb::plot
