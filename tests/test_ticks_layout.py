"""Tick positions and labels, range reductions and the figure layout solver."""
import math

import numpy as np
import pytest

import _quorbane_core as qc

NAN, INF = math.nan, math.inf


def labels(ticks):
    return [label for _, label in ticks]


def values(ticks):
    return [v for v, _ in ticks]


@pytest.mark.parametrize(
    "args, expected_labels",
    [
        ((0, 1), ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
        ((1, 0), ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
        ((0, 100), ["0", "20", "40", "60", "80", "100"]),
        ((-1, 1), ["-1.0", "-0.5", "0.0", "0.5", "1.0"]),
        ((0, 7, 3), ["0", "5"]),
        ((-5.5, -5.2), ["-5.50", "-5.45", "-5.40", "-5.35", "-5.30", "-5.25", "-5.20"]),
        ((0, 1, 0), ["0", "1"]),
        ((0, 1, 1), ["0", "1"]),
        ((0, 1, 2), ["0", "1"]),
        ((5, 5), ["5"]),
        ((0.5, 0.5), ["0"]),
        ((-0.3, -0.3), ["0"]),
        ((NAN, 1), ["1"]),
        ((1, NAN), ["NaN"]),
        ((0, INF), ["0"]),
        ((-INF, 3), ["-inf"]),
        ((0, 0.25, 3), ["0.0", "0.1", "0.2"]),
    ],
)
def test_nice_ticks_labels(args, expected_labels):
    assert labels(qc.nice_ticks(*args)) == expected_labels


def test_nice_ticks_values_are_rounded_multiples():
    assert values(qc.nice_ticks(0, 1)) == [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]  # 0.6, not 0.6000000000000001
    ticks = qc.nice_ticks(1e-9, 3e-9)
    assert ticks[0] == (1e-9, "0.0000000010")
    assert all(len(label.split(".")[1]) == 10 for label in labels(ticks))
    # Zero is never negative zero.
    zero = [v for v in values(qc.nice_ticks(-1, 1)) if v == 0][0]
    assert math.copysign(1, zero) == 1


def test_narrow_range_gives_equal_ticks_with_16_decimals():
    ticks = qc.nice_ticks(1, 1 + 1e-15)
    assert len(ticks) > 1
    assert all(v == 1.0 and label == "1.0000000000000000" for v, label in ticks)


@pytest.mark.parametrize(
    "vmin, vmax",
    [(-1e308, 1e308), (-math.ulp(0) * 0 - 1.7e308, 1.7e308), (1e300, 1.0000000000001e300), (0, 1e-320), (-3e15, 3e15 + 7),
     (-0.0, 5e-324), (5e-324, 1e-323)],
)
def test_nice_ticks_terminates_and_respects_the_budget(vmin, vmax):
    for n in (0, 3, 7, 25):
        ticks = qc.nice_ticks(vmin, vmax, n)
        assert 1 <= len(ticks) <= max(n, 2)
        assert values(ticks) == sorted(values(ticks))


def test_overflowing_span_gives_the_bounds():
    assert values(qc.nice_ticks(-1e308, 1e308)) == [-1e308, 1e308]


def test_huge_budget_is_refused_rather_than_exhausting_memory():
    with pytest.raises(MemoryError):
        qc.nice_ticks(0, 1, 2**32 - 1)
    assert len(qc.nice_ticks(0, 1, 1000)) > 100


# ---- ranges ----

@pytest.mark.parametrize(
    "fn, args, expected",
    [
        (qc.data_range, ([],), None),
        (qc.data_range, ([NAN, INF],), None),
        (qc.data_range, ([3, NAN, -INF, 1],), (1.0, 3.0)),
        (qc.offset_range, ([1], [2]), (-1.0, 3.0)),
        (qc.offset_range, ([1], [2], False), (3.0, 3.0)),
        (qc.offset_range, ([1, 5], [1]), (0.0, 2.0)),
        (qc.offset_range, ([], []), None),
        (qc.offset_range, ([INF, 2], [1, NAN]), None),
        (qc.offset_range, ([1e308], [1e308]), (0.0, 0.0)),  # the overflowing sum is not finite
        (qc.paired_range, ([100, 1, 2], [NAN, 3, 4]), ((1.0, 2.0), (3.0, 4.0))),
        (qc.paired_range, ([1, 2, 3], [5]), ((1.0, 1.0), (5.0, 5.0))),
        (qc.paired_range, ([NAN], [1]), None),
        (qc.positive_range, ([-1, 0, 2, 5],), (2.0, 5.0)),
        (qc.positive_range, ([0, -3],), None),
        (qc.positive_range, ([-0.0, 5e-324],), (5e-324, 5e-324)),
    ],
)
def test_ranges(fn, args, expected):
    assert fn(*args) == expected


def test_data_range_keeps_the_first_of_equal_values():
    lo, hi = qc.data_range([0.0, -0.0])
    assert math.copysign(1, lo) == 1 and math.copysign(1, hi) == 1
    lo, hi = qc.data_range([-0.0, 0.0])
    assert math.copysign(1, lo) == -1


def test_ranges_over_a_large_array():
    rng = np.random.default_rng(1)
    xs = rng.normal(size=1_000_001)
    xs[::7] = np.nan
    finite = xs[np.isfinite(xs)]
    assert qc.data_range(xs) == (finite.min(), finite.max())


# ---- layout ----

def rect(r):
    return (r.x, r.y, r.w, r.h)


CELL = (12, 10, 14, 8, 20, 0, 0, 0, 0)


def test_two_column_layout():
    layout = qc.solve_layout(400, 300, 1, 2, [CELL, CELL], wspace=10)
    a, b = layout.axes
    assert rect(a.cell) == (5, 5, 190, 290)
    assert rect(b.cell) == (205, 5, 190, 290)
    assert rect(a.plot) == (39, 17, 156, 260)
    assert rect(a.x_tick) == (39, 277, 156, 8)
    assert rect(a.xlabel) == (39, 285, 156, 10)
    assert rect(a.y_tick) == (19, 17, 20, 260)
    assert rect(a.ylabel) == (5, 5, 14, 290)
    assert rect(a.title) == (5, 5, 190, 12)
    assert rect(a.cbar) == (195, 5, 0, 290)
    assert rect(layout.suptitle) == (5, 5, 390, 0)
    assert rect(layout.legend) == (395, 5, 0, 290)


def test_spans_ratios_suptitle_and_legend():
    layout = qc.solve_layout(
        400, 300, 2, 2, [CELL] * 3, wspace=10, suptitle_h=20, legend_w=50, height_ratios=[2, 1],
        spans=[(0, 0, 1, 2), (1, 0, 1, 1), (1, 1, 1, 1)],
    )
    assert [rect(a.cell) for a in layout.axes][:2] == [(5, 25, 340, 180), (5, 205, 165, 90)]
    assert rect(layout.legend) == (345, 25, 50, 270)
    assert rect(layout.suptitle) == (5, 5, 390, 20)


@pytest.mark.parametrize(
    "cell, band, expected",
    [
        ((0, 0, 0, 0, 0, 0, 15, 0, 0), "cbar", (5, 280, 390, 15)),   # below the x-label band, plot-wide
        ((0, 0, 0, 0, 0, 30, 0, 0, 0), "cbar", (365, 5, 30, 290)),   # the strip at the cell's right edge
        ((0, 0, 0, 0, 0, 30, 0, 0, 0), "plot", (5, 5, 360, 290)),
        ((0, 0, 10, 0, 20, 0, 0, 50, 0), "plot", (65, 5, 330, 290)),  # left_min_w wins over y_tick_w
        ((0, 0, 10, 0, 20, 0, 0, 5, 0), "plot", (35, 5, 360, 290)),   # a smaller left_min_w has no effect
        ((0, 0, 0, 0, 0, 0, 0, 0, 25), "plot", (5, 5, 365, 290)),     # right_w
        ((200, 200, 0, 0, 0, 0, 0, 0, 0), "plot", (5, 205, 390, 0)),  # too small: zero plot, bands kept
        ((200, 200, 0, 0, 0, 0, 0, 0, 0), "xlabel", (5, 205, 390, 200)),
    ],
)
def test_cell_bands(cell, band, expected):
    layout = qc.solve_layout(400, 300, 1, 1, [cell])
    assert rect(getattr(layout.axes[0], band)) == expected


def test_degenerate_grids():
    one = qc.solve_layout(400, 300, 0, 0, [])
    assert len(one.axes) == 1 and rect(one.axes[0].plot) == rect(one.axes[0].cell) == (5, 5, 390, 290)
    assert qc.solve_layout(400, 300, 2, 2, [], spans=[]).axes == []
    clamped = qc.solve_layout(400, 300, 2, 2, [], spans=[(5, 7, 0, 0), (0, 1, 9, 9)])
    assert rect(clamped.axes[0].cell) == (200, 150, 195, 145)
    assert rect(clamped.axes[1].cell) == (200, 5, 195, 290)
    tiny = qc.solve_layout(6, 6, 2, 3, [])
    assert all(rect(a.plot)[2:] == (0, 0) for a in tiny.axes)
    nan = qc.solve_layout(NAN, 300, 1, 1, [(NAN,) * 9])
    assert rect(nan.axes[0].cell)[2] == 0


@pytest.mark.parametrize("ratios", [[1, 0], [1, -2], [1, INF], [1, NAN], [1, 2, 3], []])
def test_bad_width_ratios_give_equal_columns(ratios):
    layout = qc.solve_layout(400, 300, 1, 2, [], width_ratios=ratios)
    assert [a.cell.w for a in layout.axes] == [195, 195]


def test_layout_argument_errors():
    with pytest.raises(ValueError, match="expected tuple of length 9, but got tuple of length 8"):
        qc.solve_layout(400, 300, 1, 1, [(0,) * 8])
    with pytest.raises(OverflowError):
        qc.solve_layout(400, 300, -1, 1, [])
    with pytest.raises(OverflowError):
        qc.solve_layout(400, 300, 1, 1, [], spans=[(0, -1, 1, 1)])
    with pytest.raises(TypeError, match="^argument 'cells': a str cannot be taken as a sequence$"):
        qc.solve_layout(400, 300, 1, 1, "cells")
    with pytest.raises(TypeError, match="^argument 'width_ratios': "):
        qc.solve_layout(400, 300, 1, 1, [], width_ratios=["a"])
    with pytest.raises(MemoryError):
        qc.solve_layout(400, 300, 2**32 - 1, 2**32 - 1, [])
