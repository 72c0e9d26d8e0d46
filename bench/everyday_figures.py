"""The everyday figures of the small-figure benchmarks, built the same way with
this module and with matplotlib, as a user of each would build them.

A chart is a frame, 6 + 6 ticks with labels, 4 grid lines, a title, two
axis labels, a 1,000-point line, a dashed line at its mean and a legend
with two entries. `chart_scene` and `chart_figure` draw one chart on a
6.4 x 4.8 in page, `grid_scene` and `grid_figure` a 3 x 3 grid of them,
`empty_scene` and `empty_figure` the bare page. The module's side takes its
ticks from `nice_ticks`, measures its labels and places its axes with
`solve_layout`, as the Python layer above it does.
"""
import io

import numpy as np

import _quorbane_core as qc

W_IN, H_IN = 6.4, 4.8
PAGE = (W_IN * 72, H_IN * 72)
POINTS = 1000

LINE = (31, 119, 180, 255)
MEAN = (255, 127, 14, 255)
BLACK = (0, 0, 0, 255)
GRID = (176, 176, 176, 255)
LEGEND_EDGE = (204, 204, 204, 255)
WHITE = (255, 255, 255, 255)

TICK_SIZE, LABEL_SIZE, TITLE_SIZE = 10.0, 10.0, 12.0
TICK_LEN, TICK_PAD, LABEL_PAD = 3.5, 3.5, 4.0


def series(k=0):
    """A smooth series on x in [0, 10] with values in [0, 1]."""
    x = np.linspace(0.0, 10.0, POINTS)
    y = 0.5 + 0.3 * np.sin(x * (0.9 + 0.1 * k) + k) + 0.1 * np.cos(3.1 * x + 0.5 * k)
    return x, y


def data(panels=1):
    return [series(k) for k in range(panels)]


# ---- this module ----

def _rect(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def _cell(scene, xticks, yticks):
    """The band sizes of one chart, from its measured text."""
    asc, desc, _ = scene.font_vmetrics(TICK_SIZE)
    line_h = asc - desc if desc < 0 else asc + desc
    title_asc, title_desc, _ = scene.font_vmetrics(TITLE_SIZE)
    title_h = title_asc + abs(title_desc) + 6
    ytick_w = max(scene.measure_text(label, TICK_SIZE) for _, label in yticks) + TICK_LEN + TICK_PAD
    x_tick_h = TICK_LEN + TICK_PAD + line_h
    xlabel_h = line_h + LABEL_PAD
    ylabel_w = line_h + LABEL_PAD
    # The last x tick label reaches half its width past the plot's right edge.
    right_w = scene.measure_text(xticks[-1][1], TICK_SIZE) / 2 + 2
    return (title_h, xlabel_h, ylabel_w, x_tick_h, ytick_w, 0.0, 0.0, 0.0, right_w)


def _draw_chart(scene, axes, x, y, xticks, yticks, title):
    plot = axes.plot
    x0, x1 = xticks[0][0], xticks[-1][0]
    y0, y1 = yticks[0][0], yticks[-1][0]
    sx = plot.w / (x1 - x0)
    sy = -plot.h / (y1 - y0)
    bx, by = plot.x - x0 * sx, plot.y1 - y0 * sy

    asc, _, _ = scene.font_vmetrics(TICK_SIZE)
    # Grid lines at the inner y ticks, under everything else.
    for value, _ in yticks[1:-1]:
        gy = by + value * sy
        scene.add_path([(plot.x, gy), (plot.x1, gy)], stroke_color=GRID, stroke_width=0.8)
    # The series and its mean, clipped to the plot area.
    mean = float(np.mean(y))
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(plot.x, plot.y, plot.w, plot.h))
    scene.add_line_xform(x, y, sx, bx, sy, by, LINE, stroke_width=1.5, cap="butt")
    scene.add_line_xform(np.array([x0, x1]), np.array([mean, mean]), sx, bx, sy, by, MEAN, stroke_width=1.5,
                         dash=[5.55, 2.4], cap="butt", simplify=False)
    scene.end_group()
    scene.add_path(_rect(plot.x, plot.y, plot.w, plot.h), stroke_color=BLACK, stroke_width=0.8, close=True,
                   join="miter")
    # Ticks and their labels.
    for value, label in xticks:
        tx = bx + value * sx
        scene.add_path([(tx, plot.y1), (tx, plot.y1 + TICK_LEN)], stroke_color=BLACK, stroke_width=0.8)
        w = scene.measure_text(label, TICK_SIZE)
        scene.add_text(tx - w / 2, plot.y1 + TICK_LEN + TICK_PAD + asc, label, TICK_SIZE)
    for value, label in yticks:
        ty = by + value * sy
        scene.add_path([(plot.x - TICK_LEN, ty), (plot.x, ty)], stroke_color=BLACK, stroke_width=0.8)
        w = scene.measure_text(label, TICK_SIZE)
        scene.add_text(plot.x - TICK_LEN - TICK_PAD - w, ty + asc * 0.36, label, TICK_SIZE)
    # Title and axis labels; the y label turned a quarter turn anticlockwise.
    t = axes.title
    w = scene.measure_text(title, TITLE_SIZE)
    scene.add_text(plot.x + (plot.w - w) / 2, t.y1 - 6, title, TITLE_SIZE)
    xl = axes.xlabel
    w = scene.measure_text("time (s)", LABEL_SIZE)
    scene.add_text(plot.x + (plot.w - w) / 2, xl.y1 - LABEL_PAD, "time (s)", LABEL_SIZE)
    yl = axes.ylabel
    w = scene.measure_text("amplitude", LABEL_SIZE)
    scene.begin_group(0, -1, 1, 0, yl.x + asc, plot.y + (plot.h + w) / 2)
    scene.add_text(0, 0, "amplitude", LABEL_SIZE)
    scene.end_group()
    # The legend, in the upper right corner of the plot.
    entries = [("signal", LINE, None), ("mean", MEAN, [5.55, 2.4])]
    text_w = max(scene.measure_text(name, TICK_SIZE) for name, _, _ in entries)
    lw, lh = 20 + 8 + text_w + 12, 2 * 14 + 8
    lx, ly = plot.x1 - lw - 6, plot.y + 6
    scene.add_path(_rect(lx, ly, lw, lh), fill_color=WHITE, stroke_color=LEGEND_EDGE, stroke_width=0.8,
                   close=True)
    for i, (name, color, dash) in enumerate(entries):
        ey = ly + 4 + 7 + 14 * i
        scene.add_path([(lx + 6, ey), (lx + 26, ey)], stroke_color=color, stroke_width=1.5, dash=dash)
        scene.add_text(lx + 34, ey + asc * 0.36, name, TICK_SIZE)


def _ticks(x, y):
    return qc.nice_ticks(float(x[0]), float(x[-1]), 7), qc.nice_ticks(0.0, 1.0, 7)


def chart_scene(panels):
    """One chart from `panels` (a list of one (x, y) pair)."""
    return grid_scene(panels, 1, 1)


def grid_scene(panels, rows=3, cols=3):
    scene = qc.Scene(*PAGE)
    ticks = [_ticks(x, y) for x, y in panels]
    cells = [_cell(scene, xt, yt) for xt, yt in ticks]
    layout = qc.solve_layout(*PAGE, rows, cols, cells, outer_margin=6.0, hspace=6.0, wspace=6.0)
    for k, (axes, (x, y), (xt, yt)) in enumerate(zip(layout.axes, panels, ticks)):
        _draw_chart(scene, axes, x, y, xt, yt, f"Signal {k + 1}")
    return scene


def empty_scene(_panels=None):
    return qc.Scene(*PAGE)


# ---- matplotlib ----

def pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _mpl_chart(ax, x, y, title):
    xt, yt = _ticks(x, y)
    ax.plot(x, y, color="C0", linewidth=1.5, label="signal")
    ax.axhline(float(np.mean(y)), color="C1", linewidth=1.5, linestyle="--", label="mean")
    ax.set_xlim(xt[0][0], xt[-1][0])
    ax.set_ylim(yt[0][0], yt[-1][0])
    ax.set_xticks([v for v, _ in xt], [s for _, s in xt])
    ax.set_yticks([v for v, _ in yt], [s for _, s in yt])
    for value, _ in yt[1:-1]:
        ax.axhline(value, color="#b0b0b0", linewidth=0.8, zorder=0.5)
    ax.set_title(title)
    ax.set_xlabel("time (s)")
    ax.set_ylabel("amplitude")
    ax.legend(loc="upper right")


def grid_figure(panels, rows=3, cols=3):
    plt = pyplot()
    fig, axes = plt.subplots(rows, cols, figsize=(W_IN, H_IN), squeeze=False)
    for k, (ax, (x, y)) in enumerate(zip(axes.flat, panels)):
        _mpl_chart(ax, x, y, f"Signal {k + 1}")
    return plt, fig


def chart_figure(panels):
    return grid_figure(panels, 1, 1)


def empty_figure(_panels=None):
    plt = pyplot()
    return plt, plt.figure(figsize=(W_IN, H_IN))


def figure_bytes(plt, fig, format, dpi):
    buf = io.BytesIO()
    fig.savefig(buf, format=format, dpi=dpi)
    plt.close(fig)
    return buf.getvalue()


def scene_bytes(scene, format, dpi):
    return scene.to_png(dpi=dpi) if format == "png" else scene.to_svg(dpi=dpi)


# The figures by name: the module's builder, matplotlib's and the panel count.
FIGURES = {
    "empty page": (empty_scene, empty_figure, 0),
    "one chart": (chart_scene, chart_figure, 1),
    "3x3 charts": (grid_scene, grid_figure, 9),
}
