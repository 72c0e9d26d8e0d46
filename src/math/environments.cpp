#include "math/environments.hpp"

#include <algorithm>
#include <cmath>

#include "math/commands.hpp"

namespace qb::math {

namespace {

// How one grid is set. Lengths are in points at the formula's text size:
// array column separations and struts do not shrink with the style.
struct GridSpec {
    EnvKind kind = EnvKind::Matrix;
    std::string columns;   // alignments ('l', 'c', 'r') of the first columns of an array
    std::vector<int> bars;  // an array's vertical rules ("|") at each column boundary, left first
    MathState cells;       // the state every cell is parsed in
    float pad_left = 0, pad_right = 0;
    float strut_height = 0, strut_depth = 0;  // every row at least this tall and deep
    // Interline spacing between rows: baselines `skip` apart, or `lineskip`
    // between one row's depth and the next row's height when that would
    // bring them closer than `limit`.
    float skip = 0, lineskip = 0, limit = 0;
    float gap = 0;  // between columns (between pairs of columns in an aligned grid)
    size_t min_columns = 0;
    float em = 0, x_height = 0;  // for the lengths of "\\[len]"
};

char alignment(const GridSpec& g, size_t col) {
    switch (g.kind) {
    case EnvKind::Cases: return 'l';
    case EnvKind::Aligned: return col % 2 == 0 ? 'r' : 'l';
    case EnvKind::Array: return col < g.columns.size() ? g.columns[col] : 'c';
    default: return 'c';
    }
}

float gap_before(const GridSpec& g, size_t col) {
    if (col == 0) return 0;
    if (g.kind == EnvKind::Aligned && col % 2 == 1) return 0;
    return g.gap;
}

// The alignments of an array's column argument: "l", "c", "r" each make a
// column; "|" is a vertical rule at the boundary it stands at (counted in
// `bars`); "@{...}", "!{...}" inserts are left out, and "p{..}", "m{..}",
// "b{..}" columns are set left aligned without their width.
std::string array_columns(const Stream& s, Range preamble, std::vector<int>& bars) {
    std::string cols;
    for (size_t i = preamble.start; i < preamble.end;) {
        const uint32_t c = s[i];
        if (c == '|') {
            // A preamble is short, but a hostile one may be long: the rules
            // are counted per boundary, never one record per bar.
            if (bars.size() <= cols.size()) bars.resize(cols.size() + 1, 0);
            if (bars[cols.size()] < 1 << 20) ++bars[cols.size()];
            ++i;
        } else if (c == 'l' || c == 'c' || c == 'r') {
            cols += static_cast<char>(c);
            ++i;
        } else if (c == '@' || c == '!' || c == 'p' || c == 'm' || c == 'b') {
            if (c == 'p' || c == 'm' || c == 'b') cols += 'l';
            i = read_argument(s, i + 1, preamble.end).next;
        } else {
            ++i;
        }
    }
    return cols;
}

// Rows on struts 0.7 and 0.3 of a baseline skip of 1.2 em, `stretch` times
// taller, stacked with nothing between them (an array's rows).
void strut_rows(GridSpec& g, float em, float stretch) {
    g.strut_height = stretch * 0.84f * em;
    g.strut_depth = stretch * 0.36f * em;
}

// Rows of the display forms: on plain struts, baselines 1.5 em apart (the
// baseline skip opened up by 0.3 em), or 0.4 em between depth and height when
// closer than 0.3 em.
void opened_rows(GridSpec& g, float em) {
    strut_rows(g, em, 1);
    g.skip = 1.5f * em;
    g.lineskip = 0.4f * em;
    g.limit = 0.3f * em;
}

GridSpec grid_spec(const MathFaces& f, const Environment& env, const MathState& st) {
    GridSpec g;
    g.kind = env.kind;
    const float em = st.base;
    g.em = em;
    g.x_height = f.constant(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT, em, 0.45f);
    MathStyle cell_style = env.display ? MathStyle::Display : MathStyle::Text;
    switch (env.kind) {
    case EnvKind::Matrix:
    case EnvKind::Array:
        strut_rows(g, em, 1);
        g.gap = em;  // half an em on each side of every column
        if (env.kind == EnvKind::Array) g.pad_left = g.pad_right = 0.5f * em;
        break;
    case EnvKind::Cases:
        // A value and its condition a quad apart; the array of the text form
        // has both columns even when no condition is given.
        if (env.display) {
            opened_rows(g, em);
        } else {
            strut_rows(g, em, 1.2f);
            g.min_columns = 2;
        }
        g.gap = em;
        break;
    case EnvKind::Aligned:
    case EnvKind::Gathered:
        opened_rows(g, em);
        g.gap = em;
        break;
    case EnvKind::Small:
        g.skip = 0.6f * em;
        g.lineskip = g.limit = 0.15f * em;
        g.gap = 5.0f / 18.0f * em;
        g.pad_left = g.pad_right = em / 6;
        cell_style = MathStyle::Script;
        break;
    }
    // A grid in a script keeps the script's size: its cells never grow back.
    if (size_level(st.mstyle) > size_level(cell_style)) cell_style = st.mstyle;
    g.cells = st.in(f, cell_style);
    return g;
}

// A cell, after an empty atom when it is the right half of an aligned pair,
// so that "&= b" spaces the relation as after an ordinary atom.
Layout cell_box(Engine& e, Range r, const GridSpec& g, size_t col) {
    if (g.kind != EnvKind::Aligned || col % 2 == 0) return parse_box(e, r, g.cells);
    std::vector<Item> items = parse_items(e, r, g.cells);
    items.insert(items.begin(), Item{});
    return assemble(std::move(items), g.cells.size, g.cells.level());
}

// LaTeX's rules in arrays: \arrayrulewidth thick, \doublerulesep apart
// when doubled, in points at 10 pt (so in ems of the formula's size).
constexpr float kRuleWidth = 0.04f, kDoubleRuleSep = 0.2f;
// Rules drawn for one grid at most: a real table has a few dozen, while a
// hostile label could ask for a rule per column per run of rows (their
// product), and the extents alone already show how much space they take.
constexpr size_t kMaxRules = 1 << 14;

// The room `n` rules take. Vertical rules (`across` false) take none of
// their own: each is centred on its place, \doublerulesep after the one
// before it. Each \hline is a rule as thick as \arrayrulewidth, the next one
// \doublerulesep lower.
float rules_extent(int n, float em, bool across = false) {
    if (n <= 0) return 0.0f;
    return (static_cast<float>(n - 1) * kDoubleRuleSep + (across ? kRuleWidth : 0.0f)) * em;
}

// Steps `r` past the "\hline"s at its start (with the spaces around them)
// and returns how many there were.
int take_hlines(const Stream& s, Range& r) {
    int n = 0;
    for (size_t p = skip_spaces(s, r.start, r.end); p < r.end && s[p] == '\\'; p = skip_spaces(s, p, r.end)) {
        const Command c = read_command(s, p, r.end);
        if (c.name != "hline") break;
        p = c.next;
        r.start = p;
        if (n < 1 << 20) ++n;
    }
    return n;
}

// The grid of `body`, centred on the math axis. Only the cells present are
// visited: a column's x comes from running sums over the columns.
Layout grid_layout(Engine& e, Range body, const GridSpec& g, float axis) {
    auto rows = split_cells(e.stream, body);
    // "\hline" before a row's first cell draws a rule above the row; the
    // ones after the last "\\" a rule below the last row.
    std::vector<int> hlines(rows.size() + 1, 0);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].cells.empty()) hlines[i] = take_hlines(e.stream, rows[i].cells.front());
    if (!rows.empty() && rows.back().cells.size() == 1 && hlines[rows.size() - 1] > 0) {
        // A last "row" of rules only: they go below the row before it, whose
        // slot in `hlines` they already hold once the row is dropped.
        const Range& r = rows.back().cells.front();
        if (skip_spaces(e.stream, r.start, r.end) >= r.end && rows.back().space.empty()) {
            rows.pop_back();
            hlines.pop_back();
        }
    }
    std::vector<std::vector<Layout>> cells(rows.size());
    size_t cols = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<Range>& row = rows[i].cells;
        cells[i].reserve(row.size());
        for (size_t j = 0; j < row.size(); ++j) cells[i].push_back(cell_box(e, row[j], g, j));
        cols = std::max(cols, row.size());
    }
    Layout out;
    if (cols == 0) return out;
    cols = std::max(cols, g.min_columns);
    std::vector<float> cw(cols, 0.0f), ra(cells.size()), rd(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        ra[i] = g.strut_height;
        rd[i] = g.strut_depth;
        for (size_t j = 0; j < cells[i].size(); ++j) {
            cw[j] = fmax2(cw[j], cells[i][j].width);
            ra[i] = fmax2(ra[i], cells[i][j].ascent);
            rd[i] = fmax2(rd[i], cells[i][j].depth);
        }
    }
    // Columns left to right; a boundary's vertical rules stand outside the
    // outer padding and in the middle of the space between two columns.
    const float em = g.em;
    auto bars_at = [&](size_t k) { return k < g.bars.size() ? g.bars[k] : 0; };
    std::vector<float> x(cols), rule_x(cols + 1, 0.0f);
    float run = rules_extent(bars_at(0), em) + g.pad_left;
    for (size_t j = 0; j < cols; ++j) {
        const float gap = gap_before(g, j);
        if (j > 0) {
            run += gap / 2;
            rule_x[j] = run;
            run += rules_extent(bars_at(j), em) + (gap - gap / 2);
        }
        x[j] = run;
        run += cw[j];
    }
    run += g.pad_right;
    rule_x[cols] = run;
    out.width = run + rules_extent(bars_at(cols), em);
    // "\\[len]": an array's row is at least its strut's depth plus len deep;
    // the other grids put len below the row.
    std::vector<float> below(cells.size(), 0.0f);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].space.empty()) continue;
        const float len = read_length(e.stream, rows[i].space, g.em, g.x_height, "pt");
        if (g.skip == 0)
            rd[i] = fmax2(rd[i], g.strut_depth + len);
        else
            below[i] = len;
    }
    // Baselines down from the top of the grid; the rules of "\hline" above
    // a row push it down by their thickness.
    std::vector<float> baseline(cells.size());
    baseline[0] = rules_extent(hlines[0], em, true) + ra[0];
    for (size_t i = 1; i < cells.size(); ++i) {
        float glue = g.skip - rd[i - 1] - ra[i];
        // The rounding of the lengths in floats must not tip the comparison.
        if (glue < g.limit - 1e-4f * std::abs(g.skip)) glue = g.lineskip;
        baseline[i] = baseline[i - 1] + rd[i - 1] + glue + below[i - 1] + rules_extent(hlines[i], em, true) + ra[i];
    }
    const float height = baseline.back() + rd.back() + rules_extent(hlines[cells.size()], em, true);
    const float top = -axis - height / 2;
    for (size_t i = 0; i < cells.size(); ++i)
        for (size_t j = 0; j < cells[i].size(); ++j) {
            Layout& c = cells[i][j];
            const char a = alignment(g, j);
            const float dx = a == 'l' ? 0.0f : a == 'r' ? cw[j] - c.width : (cw[j] - c.width) / 2;
            place(out.draws, std::move(c), x[j] + dx, top + baseline[i]);
        }
    const float step = kDoubleRuleSep * em, thick = kRuleWidth * em;
    size_t rules = 0;
    // Horizontal rules across the whole width, above each row and below the last.
    for (size_t i = 0; i <= cells.size(); ++i) {
        const int n = hlines[i];
        if (n == 0) continue;
        const float y0 = top + (i < cells.size() ? baseline[i] - ra[i] : height) - rules_extent(n, em, true);
        for (int b = 0; b < n && rules < kMaxRules; ++b, ++rules) {
            const float y = y0 + static_cast<float>(b) * step;
            out.draws.push_back(fill_draw(rect_path(0, y, out.width, y + thick)));
        }
    }
    // Vertical rules down each run of rows that meet (a horizontal rule or
    // the space between display rows breaks them, as in LaTeX).
    std::vector<std::pair<float, float>> runs;
    if (!g.bars.empty())
        for (size_t i = 0; i < cells.size();) {
            size_t last = i;
            while (last + 1 < cells.size() && hlines[last + 1] == 0 &&
                   std::abs((baseline[last + 1] - ra[last + 1]) - (baseline[last] + rd[last])) <= 1e-4f * em)
                ++last;
            runs.emplace_back(top + baseline[i] - ra[i], top + baseline[last] + rd[last]);
            i = last + 1;
        }
    for (size_t k = 0; k <= cols && rules < kMaxRules; ++k)
        for (const auto& [y0, y1] : runs)
            for (int b = 0; b < bars_at(k) && rules < kMaxRules; ++b, ++rules) {
                const float xr = rule_x[k] + static_cast<float>(b) * step - thick / 2;
                out.draws.push_back(fill_draw(rect_path(xr, y0, xr + thick, y1)));
            }
    out.ascent = axis + height / 2;
    out.depth = std::max(0.0f, height / 2 - axis);
    return out;
}

}  // namespace

Dispatched environment_item(Engine& e, size_t pos, size_t end, const MathState& st) {
    const MathFaces& f = e.faces;
    const Argument name_arg = read_argument(e.stream, pos, end);
    const std::string name = stream_text(e.stream, name_arg.range);
    const Environment env = environment(name);
    size_t body_start = name_arg.next;
    GridSpec g = grid_spec(f, env, st);
    if (env.kind == EnvKind::Array) {
        const Argument preamble = read_argument(e.stream, body_start, end);
        g.columns = array_columns(e.stream, preamble.range, g.bars);
        body_start = preamble.next;
    }
    const EnvScan scan = scan_environment(e.stream, body_start, end);
    Layout grid = grid_layout(e, scan.body, g, f.axis(st.size));
    if (!env.known) {
        e.unknown.push_back("begin{" + name + "}");
        std::vector<Layout> parts;
        parts.push_back(upright_run(f, name, st.size, st.level()));
        parts.push_back(std::move(grid));
        return {item_of(join_boxes(std::move(parts)), AtomClass::Inner), scan.next};
    }
    if (env.left != kNullDelim || env.right != kNullDelim)
        grid = make_delim(f, env.left, std::move(grid), env.right, st.size, st.level());
    return {item_of(std::move(grid), AtomClass::Inner), scan.next};
}

Layout substack_box(Engine& e, Range body, const MathState& st) {
    const MathFaces& f = e.faces;
    GridSpec g;
    g.kind = EnvKind::Gathered;
    g.em = st.base;
    g.cells = size_level(st.mstyle) >= 1 ? st : st.in(f, MathStyle::Script);
    // Rows a numerator and a denominator shift apart, or a stack's least
    // gap between them when taller: amsmath's subarray under a Unicode math
    // engine takes its baseline and line skips from the script-style stack
    // parameters.
    const float s = g.cells.size;
    g.skip = f.constant(HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP, s, 0.44f) +
             f.constant(HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN, s, 0.35f);
    g.lineskip = g.limit = f.constant(HB_OT_MATH_CONSTANT_STACK_GAP_MIN, s, 0.12f);
    g.gap = st.base;
    return grid_layout(e, body, g, f.axis(st.size));
}

}  // namespace qb::math
