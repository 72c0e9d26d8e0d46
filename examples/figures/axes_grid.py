"""A 2 x 3 grid of axes placed by the layout solver: frames, tick marks and
grid lines at nice tick positions, dashed and translucent series clipped to
their plot areas, a legend column and a circular inset clip."""
import math

import _quorbane_core as qc
from _common import frame, save

PALETTE = [(31, 119, 180, 255), (255, 127, 14, 255), (44, 160, 44, 255), (214, 39, 40, 255)]
GRID = (200, 200, 210, 255)
BLACK = (0, 0, 0, 255)


def rect_path(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def draw_axes(scene, a, k):
    xs = [i / 40 * 4 * math.pi for i in range(161)]
    ys = [math.sin(x + k) * math.exp(-0.1 * x * (k % 3)) + 0.3 * k for x in xs]
    xticks = qc.nice_ticks(xs[0], xs[-1], 6)
    yticks = qc.nice_ticks(*qc.data_range(ys), 5)
    # The view spans the outermost ticks or the data, whichever is wider.
    x0, x1 = min(xs[0], xticks[0][0]), max(xs[-1], xticks[-1][0])
    y0, y1 = min(min(ys), yticks[0][0]), max(max(ys), yticks[-1][0])
    plot = a.plot

    def to(x, y):
        return (plot.x + (x - x0) / (x1 - x0) * plot.w, plot.y1 - (y - y0) / (y1 - y0) * plot.h)

    scene.add_path(rect_path(plot.x, plot.y, plot.w, plot.h), fill_color=(250, 250, 252, 255), close=True)
    for value, _ in yticks:
        _, y = to(x0, value)
        scene.add_path([(plot.x, y), (plot.x1, y)], stroke_color=GRID, stroke_width=0.5, dash=[2, 2])
        scene.add_path([(plot.x - 4, y), (plot.x, y)], stroke_color=BLACK, stroke_width=0.8)
    for value, _ in xticks:
        x, _ = to(value, y0)
        scene.add_path([(x, plot.y), (x, plot.y1)], stroke_color=GRID, stroke_width=0.5, dash=[2, 2])
        scene.add_path([(x, plot.y1), (x, plot.y1 + 4)], stroke_color=BLACK, stroke_width=0.8)
    # The series, clipped to the plot area, over a translucent band.
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(plot.x, plot.y, plot.w, plot.h))
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=0.35)
    upper = [to(x, y + 0.25) for x, y in zip(xs, ys)]
    lower = [to(x, y - 0.25) for x, y in zip(xs, ys)]
    scene.add_path(upper + lower[::-1], fill_color=PALETTE[k % 4], close=True)
    scene.end_group()
    scene.add_path([to(x, y) for x, y in zip(xs, ys)], stroke_color=PALETTE[k % 4], stroke_width=1.6,
                   dash=[8, 3, 2, 3] if k % 2 else None, cap="round")
    scene.end_group()
    frame(scene, plot)


def render(out_dir):
    scene = qc.Scene(648, 432)
    scene.add_path(rect_path(0, 0, 648, 432), fill_color=(255, 255, 255, 255), close=True)
    cell = (14, 10, 14, 8, 26, 0, 0, 0, 0)
    layout = qc.solve_layout(648, 432, 2, 3, [cell] * 6, outer_margin=12, hspace=8, wspace=8,
                             suptitle_h=24, legend_w=90, width_ratios=[2, 1, 1])
    st = layout.suptitle
    scene.add_path([(st.x, st.y1 - 4), (st.x1, st.y1 - 4)], stroke_color=(90, 90, 90, 255), stroke_width=2)
    for i, a in enumerate(layout.axes):
        draw_axes(scene, a, i)
    lg = layout.legend
    for i, color in enumerate(PALETTE):
        y = lg.y + 20 + 18 * i
        scene.add_path([(lg.x + 10, y), (lg.x + 40, y)], stroke_color=color, stroke_width=3,
                       dash=[6, 2] if i % 2 else None)
    # A circular inset: a rotated checker pattern seen through a circle clip.
    cx, cy = lg.x + lg.w / 2, lg.y1 - 50
    scene.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(cx, cy, 36))
    c, s = math.cos(0.4), math.sin(0.4)
    scene.begin_group(c, s, -s, c, cx, cy)
    for i in range(-6, 6):
        for j in range(-6, 6):
            if (i + j) % 2 == 0:
                scene.add_path(rect_path(i * 8, j * 8, 8, 8), fill_color=(44, 160, 44, 200), close=True)
    scene.end_group()
    scene.end_group()
    ring = [(cx + 36 * math.cos(t / 30 * math.pi), cy + 36 * math.sin(t / 30 * math.pi)) for t in range(60)]
    scene.add_path(ring, stroke_color=BLACK, stroke_width=1, close=True)
    return save(scene, out_dir, "axes_grid")
