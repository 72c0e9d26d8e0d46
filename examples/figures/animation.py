"""An animated figure: a wave packet travelling through a dispersive medium,
with its envelope as a shaded band, a marker riding the packet's centre, axes
with ticks, tick labels and grid lines, and a title counting the time. Written
as an animated GIF and as an animated PNG of the same frames."""
import pathlib

import numpy as np

import _quorbane_core as qc
from _common import Box, frame, write_timed

W, H = 432.0, 288.0
PLOT = Box(58, 34, 350, 214)
XLIM, YLIM = (0.0, 10.0), (-1.3, 1.3)
FRAMES, FPS, DPI = 48, 16, 100.0
BLUE = (31, 119, 180, 255)
ENVELOPE = (31, 119, 180, 45)
ORANGE = (255, 127, 14, 255)
GRID = (0, 0, 0, 40)
BLACK = (0, 0, 0, 255)


def data_map():
    ax = PLOT.w / (XLIM[1] - XLIM[0])
    ay = -PLOT.h / (YLIM[1] - YLIM[0])
    return ax, PLOT.x - XLIM[0] * ax, ay, PLOT.y1 - YLIM[0] * ay


def axis_ticks(scene, ax, bx, ay, by):
    for v, label in qc.nice_ticks(*XLIM):
        if XLIM[0] <= v <= XLIM[1]:
            x = ax * v + bx
            scene.add_path([(x, PLOT.y), (x, PLOT.y1)], stroke_color=GRID, stroke_width=0.5)
            scene.add_path([(x, PLOT.y1), (x, PLOT.y1 + 3.5)], stroke_color=BLACK, stroke_width=0.8)
            scene.add_text(x - scene.measure_text(label, 9) / 2, PLOT.y1 + 14, label, 9)
    for v, label in qc.nice_ticks(*YLIM):
        if YLIM[0] <= v <= YLIM[1]:
            y = ay * v + by
            scene.add_path([(PLOT.x, y), (PLOT.x1, y)], stroke_color=GRID, stroke_width=0.5)
            scene.add_path([(PLOT.x - 3.5, y), (PLOT.x, y)], stroke_color=BLACK, stroke_width=0.8)
            scene.add_text(PLOT.x - 6 - scene.measure_text(label, 9), y + 3.2, label, 9)


def wave_frame(k):
    t = k / FPS
    xs = np.linspace(*XLIM, 800)
    centre = 1.5 + 2.2 * t
    width = 0.8 + 0.25 * t  # the packet spreads as it travels
    envelope = np.exp(-(((xs - centre) / width) ** 2)) / np.sqrt(width / 0.8)
    ys = envelope * np.cos(6.0 * (xs - centre) - 4.0 * t)

    scene = qc.Scene(W, H)
    scene.add_path([(0, 0), (W, 0), (W, H), (0, H)], fill_color=(255, 255, 255, 255), close=True)
    m = data_map()
    axis_ticks(scene, *m)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(PLOT.x, PLOT.y, PLOT.w, PLOT.h))
    scene.add_band_xform(xs, -envelope, envelope, *m, ENVELOPE)
    scene.add_line_xform(xs, ys, *m, BLUE, 1.6)
    scene.add_markers_xform([centre], [envelope.max()], *m, "o", 11, ORANGE, edge_color=BLACK, edge_width=0.8)
    scene.end_group()
    frame(scene, PLOT)
    heading = f"Dispersing wave packet, t = {t:.2f} s"
    scene.add_text(PLOT.x + PLOT.w / 2 - scene.measure_text(heading, 11) / 2, PLOT.y - 10, heading, 11)
    scene.add_text(PLOT.x + PLOT.w / 2 - 4, H - 8, "x", 10)
    return scene


def render(out_dir):
    scenes = [wave_frame(k) for k in range(FRAMES)]
    out = pathlib.Path(out_dir)
    gif = write_timed(out / "animation.gif", lambda: qc.scenes_to_gif(scenes, DPI / 72, round(100 / FPS)))
    apng = write_timed(out / "animation.png", lambda: qc.scenes_to_apng(scenes, DPI, 1, FPS))
    return [gif, apng]
